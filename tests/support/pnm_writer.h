// A small Netpbm writer for tests, and the rows the filter is expected to deliver for an image.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kttest {

struct PnmImage {
    int type = 5;  // 1 to 6
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxval = 255;          // ignored for PBM
    std::vector<uint32_t> samples;  // row by row; three per pixel for PPM

    int channels() const { return type == 3 || type == 6 ? 3 : 1; }
    bool isPbm() const { return type == 1 || type == 4; }
    uint32_t effectiveMaxval() const { return isPbm() ? 1 : maxval; }
};

struct PnmWriteOptions {
    bool headerComments = false;  // comment lines between the header's tokens
    size_t lineWidth = 70;        // plain variants wrap lines at this many characters
    bool pbmSeparators = true;    // plain PBM: spaces between pixel digits
    bool rowsOnOwnLines = false;  // plain PGM and PPM: each row starts a line (PBM rows always do)
    bool finalNewline = true;     // plain variants: a line feed after the last sample
};

std::string WritePnm(const PnmImage &image, const PnmWriteOptions &options = {});

// The depth the filter delivers for an image: 1, 4 or 8 bits per sample.
unsigned DeliveredDepth(const PnmImage &image);

// Rows as the filter should deliver them: samples clamped to maxval, scaled by
// sample x output maximum / maxval (truncated) and packed from the most significant bit.
std::vector<std::vector<uint8_t>> ExpectedRows(const PnmImage &image);

// An image of the given variant, size and maxval with random samples from `rng`.
PnmImage RandomImage(std::mt19937 &rng, int type, uint32_t width, uint32_t height, uint32_t maxval);

}  // namespace kttest
