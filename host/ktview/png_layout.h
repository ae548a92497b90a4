// The smallest exact PNG layout for the filter's rows, and the rows in that layout.
//
// A first pass over the rows (ColourSurvey) learns what the image uses: its colours up to 256,
// whether every pixel is grey, and the smallest grey depth that holds every value exactly. From
// that ColourSurvey::choose picks, as Netpbm's converter does:
//
//   bilevel rows                       -> 1-bit grey (PBM bits inverted: in PNG 0 is black)
//   grey whose values fit a smaller    -> grey of that depth (1, 2 or 4 bits: value x 255, 85, 17)
//     depth at least as well as a palette would
//   at most 256 colours otherwise      -> a palette of 1, 2, 4 or 8 bits, colours in ascending order
//                                         (unindexed() is the layout to compare it with)
//   anything else                      -> 8-bit grey for grey, 8-bit RGB for colour
//
// The choice is a PngHeader, the encoder's own record of the header fields and the palette.
// RowConverter then turns each delivered row into a finished PNG row of that layout, so a PNG
// writer needs only the header and the rows. Memory is one row and a table of
// at most 256 colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktview/png_encoder.h"
#include "layer/session.h"

namespace ktview {

// At most 256 colours, each with its place in the ascending order once they are all known.
class ColourTable {
public:
    static constexpr std::size_t kLimit = 256;

    // Adds `rgb` (0xRRGGBB); false once it would be colour kLimit + 1.
    bool add(uint32_t rgb);
    std::size_t size() const { return count_; }
    // Sorts the colours and gives each its index; `add` must not follow.
    void index();
    std::vector<uint32_t> colours() const;
    // The index of a colour in the table, after index().
    uint8_t indexOf(uint32_t rgb) const { return index_[find(rgb)]; }

private:
    static constexpr std::size_t kSlots = 2 * kLimit;  // half full at most, so probes stay short
    static constexpr uint32_t kUsed = 1u << 24;
    std::size_t find(uint32_t rgb) const;

    std::array<uint32_t, kSlots> keys_{};  // rgb | kUsed, or 0 for an empty slot
    std::array<uint8_t, kSlots> index_{};
    std::size_t count_ = 0;
};

// The counting pass: takes every delivered row once and keeps only what the choice needs.
class ColourSurvey final : public kthost::RowConsumer {
public:
    // With `reduce` false nothing is learnt and the delivered layout is kept.
    ColourSurvey(const kthost::ImageLayout &image, bool reduce);

    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override;
    // True when no further row can change the choice.
    bool settled() const;
    // The layout for the rows seen.
    PngHeader choose();
    // The best layout without a palette: grey of the exact depth for grey, else as delivered.
    PngHeader unindexed() const;
    PngHeader deliveredLayout() const;

    const kthost::ImageLayout &image() const { return image_; }
    const ColourTable &colours() const { return table_; }
    bool allGrey() const { return allGrey_; }  // of a colour image: every pixel has equal channels
    bool colour() const { return colour_; }    // the image's pixels have three samples

private:
    void surveyGrey(const uint8_t *bytes);
    void surveyColour(const uint8_t *bytes);
    unsigned greyCount() const;
    int greyDepth() const;  // the smallest depth that holds every grey value seen exactly

    kthost::ImageLayout image_;
    bool reduce_;
    bool bilevel_ = false;
    bool colour_ = false;
    bool allGrey_ = true;                 // every colour pixel so far has equal channels
    bool manyColours_ = false;            // more than ColourTable::kLimit
    std::array<uint8_t, 32> greySeen_{};  // a bit for each 8-bit grey value seen
    ColourTable table_;
};

// Turns delivered rows into rows of the chosen layout.
class RowConverter {
public:
    RowConverter(const ColourSurvey &survey, const PngHeader &layout);
    // The PNG row for a delivered row; valid until the next call.
    const uint8_t *convert(const uint8_t *row);

private:
    enum class Step { Copy, Invert, GreyToSamples, ColourToPalette, ColourToGrey };

    const ColourSurvey &survey_;
    PngHeader layout_;
    Step step_;
    bool fourBitSource_ = false;
    std::array<uint8_t, 256> sample_{};  // 8-bit grey value -> PNG sample (grey level or index)
    std::vector<uint8_t> out_;
};

}  // namespace ktview
