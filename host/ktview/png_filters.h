// PNG's row filters (filter method 0) and the choice among them for each row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktview {

enum class PngFilterChoice {
    None,      // every row unfiltered: palette images and depths below 8 bits, where filters rarely pay
    Adaptive,  // for each row the filter whose bytes, read as signed, have the smallest sum of magnitudes
};

// The bytes a row and the row above it are compared in: one pixel, or one byte for depths below 8.
inline unsigned PngFilterDistance(unsigned bitsPerPixel) { return bitsPerPixel < 8 ? 1u : bitsPerPixel / 8; }

// Writes row `row` of `size` bytes filtered to `out`: the filter type byte, then `size` bytes.
// `above` is the row above, or null for an image's first row. `trial` is scratch of size + 1 bytes.
void FilterRow(PngFilterChoice choice, const uint8_t *row, const uint8_t *above, std::size_t size, unsigned distance,
               uint8_t *out, uint8_t *trial);

}  // namespace ktview
