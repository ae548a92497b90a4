/*
 * Finds the smallest PNG layout that holds an image exactly and converts its rows to it. A first
 * pass feeds rows to ColourSurvey, which notes the grey values seen and collects distinct colours
 * in a ColourTable until there are too many. choose() then settles on grey, a palette or the
 * delivered layout. A second pass runs each row through RowConverter, which relies on that layout
 * and on the survey's table. The survey must therefore have seen all the rows before choose(), and
 * choose() must come before the conversion, because it numbers the table's colours.
 */
#include "ktview/png_layout.h"

#include <algorithm>
#include <bitset>

#include "layer/trace.h"

namespace ktview {
namespace {

// The smallest PNG depth whose samples index `count` entries.
int IndexDepth(std::size_t count) {
    if (count <= 2) return 1;
    if (count <= 4) return 2;
    if (count <= 16) return 4;
    return 8;
}

// The smallest grey depth that holds the 8-bit value exactly: a d-bit sample s stands for
// s x 255 / (2^d - 1).
int ExactDepth(unsigned value) {
    // The narrowest depth is tried first, since 0 and 255 pass every test. 170 is 2 x 85 and needs
    // 2 bits, 51 is 3 x 17 and needs 4, and 100 fits none below 8.
    if (value % 255 == 0) return 1;
    if (value % 85 == 0) return 2;
    if (value % 17 == 0) return 4;
    return 8;
}

unsigned Maximum(int depth) { return (1u << depth) - 1; }

uint32_t Rgb(const uint8_t *pixel) { return uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2]; }

// Packs `width` samples of `Depth` bits, most significant first, the last byte's unused bits 0.
template <int Depth, class SampleAt>
void PackSamples(uint8_t *out, uint32_t width, SampleAt sampleAt) {
    if constexpr (Depth == 8) {
        for (uint32_t x = 0; x < width; ++x) out[x] = sampleAt(x);
    } else {
        unsigned gathered = 0;
        int bits = 0;
        for (uint32_t x = 0; x < width; ++x) {
            // The sample is not masked, so it must already fit in `Depth` bits. The depths used
            // here divide 8, so a byte fills exactly and no sample straddles two.
            gathered = gathered << Depth | sampleAt(x);
            bits += Depth;
            if (bits == 8) {
                *out++ = static_cast<uint8_t>(gathered);
                gathered = 0;
                bits = 0;
            }
        }
        // The samples of a partial byte move to its high end: 3, 0, 1 at 2 bits gather to 49 in 6
        // bits and are stored as 196.
        if (bits != 0) *out = static_cast<uint8_t>(gathered << (8 - bits));
    }
}

template <class SampleAt>
void Pack(int depth, uint8_t *out, uint32_t width, SampleAt sampleAt) {
    // Turns the run-time depth into a template argument, so that the loop over the pixels is
    // compiled for each depth.
    switch (depth) {
        case 1: PackSamples<1>(out, width, sampleAt); break;
        case 2: PackSamples<2>(out, width, sampleAt); break;
        case 4: PackSamples<4>(out, width, sampleAt); break;
        default: PackSamples<8>(out, width, sampleAt); break;
    }
}

// The grey value of pixel x of a grey row of 4 or 8 bits, as an 8-bit value.
uint8_t GreyAt(const uint8_t *row, uint32_t x, bool fourBit) {
    if (!fourBit) return row[x];
    // The left pixel is in the high nibble. Byte 0x3A holds 3 and 10, which times 17 give 51 and
    // 170.
    const unsigned nibble = (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2]) & 0x0Fu;
    return static_cast<uint8_t>(nibble * 17);
}

}  // namespace

// ---- The colour table ---------------------------------------------------------------------------

std::size_t ColourTable::find(uint32_t rgb) const {
    // The mark keeps a used slot apart from an empty one, which is 0; without it black would look
    // like a free slot.
    const uint32_t key = rgb | kUsed;
    std::size_t slot = (rgb * 2654435761u) >> 23;  // the top 9 bits: kSlots is 512
    while (keys_[slot] != key && keys_[slot] != 0) slot = (slot + 1) % kSlots;
    return slot;
}

bool ColourTable::add(uint32_t rgb) {
    const std::size_t slot = find(rgb);
    // A known colour is accepted even when the table is full; only a new one beyond kLimit is
    // turned down.
    if (keys_[slot] != 0) return true;
    if (count_ == kLimit) return false;
    keys_[slot] = rgb | kUsed;
    ++count_;
    return true;
}

std::vector<uint32_t> ColourTable::colours() const {
    std::vector<uint32_t> out;
    out.reserve(count_);
    for (uint32_t key : keys_) {
        if (key != 0) out.push_back(key & ~kUsed);
    }
    // Sorting makes the palette depend on the set of colours alone, not on where they hashed or
    // the order they came in.
    std::sort(out.begin(), out.end());
    return out;
}

void ColourTable::index() {
    const std::vector<uint32_t> sorted = colours();
    // The numbers follow the order of colours(), the same order in which choose() writes the
    // palette; the two must agree or pixels would get wrong colours.
    for (std::size_t i = 0; i < sorted.size(); ++i) index_[find(sorted[i])] = static_cast<uint8_t>(i);
}

// ---- The counting pass --------------------------------------------------------------------------

namespace {

uint32_t SamplesPerPixelOf(const kthost::ImageLayout &image) {
    const kthost::PixelKindFacts *facts = kthost::FindPixelKind(image.pixelKind);
    return facts != nullptr ? facts->samplesPerPixel : 0;
}

}  // namespace

ColourSurvey::ColourSurvey(const kthost::ImageLayout &image, bool reduce)
    : image_(image), reduce_(reduce), bilevel_(image.bitsPerPixel == 1), colour_(SamplesPerPixelOf(image) == 3) {}

bool ColourSurvey::row(uint32_t, const uint8_t *bytes, std::size_t) {
    // Once nothing smaller can result, further rows are skipped, but still accepted, so that the
    // pass goes on.
    if (settled()) return true;
    if (colour_) {
        surveyColour(bytes);
    } else {
        surveyGrey(bytes);
    }
    return true;
}

void ColourSurvey::surveyGrey(const uint8_t *bytes) {
    const bool fourBit = image_.bitsPerPixel == 4;
    for (uint32_t x = 0; x < image_.width; ++x) {
        const uint8_t v = GreyAt(bytes, x, fourBit);
        // One bit for each of the 256 values: 170 is bit 2 of byte 21.
        greySeen_[v >> 3] = static_cast<uint8_t>(greySeen_[v >> 3] | 1u << (v & 7));
    }
}

void ColourSurvey::surveyColour(const uint8_t *bytes) {
    uint32_t last = Rgb(bytes) ^ 1;  // differs from the first pixel, so that it is counted
    for (uint32_t x = 0; x < image_.width; ++x) {
        const uint8_t *pixel = bytes + 3 * std::size_t{x};
        const uint32_t rgb = Rgb(pixel);
        // Runs of one colour are common, and a repeat can change nothing that is recorded here.
        if (rgb == last) continue;
        last = rgb;
        // The grey record matters only while the whole image is grey, so it stops at the first
        // coloured pixel.
        if (allGrey_) {
            if (pixel[0] == pixel[1] && pixel[1] == pixel[2]) {
                greySeen_[pixel[0] >> 3] = static_cast<uint8_t>(greySeen_[pixel[0] >> 3] | 1u << (pixel[0] & 7));
            } else {
                allGrey_ = false;
            }
        }
        // Greys go into the table too, because a coloured pixel may still follow and the palette
        // would then need them.
        if (!manyColours_ && !table_.add(rgb)) manyColours_ = true;
        if (!allGrey_ && manyColours_) return;
    }
}

unsigned ColourSurvey::greyCount() const {
    unsigned count = 0;
    for (uint8_t byte : greySeen_) count += static_cast<unsigned>(std::bitset<8>(byte).count());
    return count;
}

int ColourSurvey::greyDepth() const {
    int depth = 1;
    // Stops at 8, as no value can ask for more.
    for (unsigned v = 0; v < 256 && depth < 8; ++v) {
        if ((greySeen_[v >> 3] >> (v & 7) & 1) != 0) depth = std::max(depth, ExactDepth(v));
    }
    return depth;
}

bool ColourSurvey::settled() const {
    if (!reduce_ || bilevel_) return true;
    // Neither grey nor a palette is possible any more, so RGB stands.
    if (colour_) return !allGrey_ && manyColours_;
    // Grey at the delivered depth, and too many values for a smaller palette: nothing smaller.
    const int delivered = static_cast<int>(image_.bitsPerPixel);
    // More rows can only raise both depths, so the answer is final. At 8 bits it takes one value
    // that needs 8, such as 100, and at least 17 different values.
    return greyDepth() == delivered && IndexDepth(greyCount()) >= delivered;
}

PngHeader ColourSurvey::deliveredLayout() const {
    PngHeader layout;
    layout.width = image_.width;
    layout.height = image_.height;
    layout.colourType = colour_ ? kPngRgb : kPngGrey;
    layout.bitDepth = static_cast<uint8_t>(colour_ ? 8 : image_.bitsPerPixel);
    return layout;
}

PngHeader ColourSurvey::unindexed() const {
    PngHeader layout = deliveredLayout();
    // A colour image counts as grey only if every pixel seen had three equal components.
    if (reduce_ && !bilevel_ && (!colour_ || allGrey_)) {
        layout.colourType = kPngGrey;
        layout.bitDepth = static_cast<uint8_t>(greyDepth());
    }
    return layout;
}

PngHeader ColourSurvey::choose() {
    if (!reduce_ || bilevel_ || (colour_ && !allGrey_ && manyColours_)) return deliveredLayout();
    PngHeader layout = deliveredLayout();
    if (colour_ && !allGrey_) {
        // Numbers the colours now, for the look-ups RowConverter makes later.
        table_.index();
        layout.colourType = kPngPalette;
        layout.bitDepth = static_cast<uint8_t>(IndexDepth(table_.size()));
        for (uint32_t rgb : table_.colours()) {
            layout.palette.push_back(
                {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
        }
        return layout;
    }
    // Grey: the exact depth, unless a palette's indices are narrower.
    const int indexed = IndexDepth(greyCount());
    // Grey wins a tie because it needs no palette. Values 0, 85 and 255 take 2 bits either way and
    // stay grey; 0 and 100 would need 8 bits as grey but only 1 as indices, so they get a palette.
    if (greyDepth() <= indexed) return unindexed();
    layout.colourType = kPngPalette;
    layout.bitDepth = static_cast<uint8_t>(indexed);
    // Entries run in ascending order, and RowConverter takes each one's position as its index.
    for (unsigned v = 0; v < 256; ++v) {
        const auto grey = static_cast<uint8_t>(v);
        if ((greySeen_[v >> 3] >> (v & 7) & 1) != 0) layout.palette.push_back({grey, grey, grey});
    }
    return layout;
}

// ---- Rows in the chosen layout ------------------------------------------------------------------

RowConverter::RowConverter(const ColourSurvey &survey, const PngHeader &layout)
    : survey_(survey), layout_(layout), out_(static_cast<std::size_t>(PngRowBytes(layout))) {
    const kthost::ImageLayout &image = survey.image();
    if (image.bitsPerPixel == 1) {
        const kthost::PixelKindFacts *facts = kthost::FindPixelKind(image.pixelKind);
        // In a 1-bit grey PNG a 1 is white, so a source in which 1 means black has to be inverted.
        step_ = facts != nullptr && facts->oneIsBlack ? Step::Invert : Step::Copy;
    } else if (survey.colour()) {
        // A grey colour image maps through its red channel, whether to grey or to a grey palette.
        step_ = layout.colourType == kPngRgb ? Step::Copy
                : survey.allGrey()           ? Step::ColourToGrey
                                             : Step::ColourToPalette;
    } else {
        fourBitSource_ = image.bitsPerPixel == 4;
        step_ = layout.bitDepth == static_cast<int>(image.bitsPerPixel) && layout.colourType == kPngGrey
                    ? Step::Copy
                    : Step::GreyToSamples;
    }
    // Grey values to samples: a grey level of the chosen depth, or the index of a grey palette entry.
    if (layout.colourType == kPngGrey) {
        // Exact for the values that occur, since the depth was chosen to hold them: at 2 bits, 170
        // x 3 / 255 = 2. Other values are rounded down but do not come up.
        for (unsigned v = 0; v < 256; ++v) sample_[v] = static_cast<uint8_t>(v * Maximum(layout.bitDepth) / 255);
    } else if (layout.colourType == kPngPalette && step_ != Step::ColourToPalette) {
        // The entries are greys, so the first component identifies each: with a palette of 0 and
        // 100, sample_[100] is 1.
        for (std::size_t i = 0; i < layout.palette.size(); ++i) sample_[layout.palette[i][0]] = static_cast<uint8_t>(i);
    }
}

const uint8_t *RowConverter::convert(const uint8_t *row) {
    const uint32_t width = layout_.width;
    uint8_t *out = out_.data();
    switch (step_) {
        // The result here is the caller's own row; the other steps return out_, which the next
        // call overwrites.
        case Step::Copy: return row;
        case Step::Invert: {
            for (std::size_t i = 0; i < out_.size(); ++i) out[i] = static_cast<uint8_t>(~row[i]);
            // Inverting also set the padding bits, which are cleared again. At a width of 10 two
            // bits of the last byte are used, and 0xFF00 >> 2 ends in 0xC0, which keeps just
            // those.
            if (width % 8 != 0) out[out_.size() - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
            break;
        }
        case Step::GreyToSamples:
            Pack(layout_.bitDepth, out, width, [&](uint32_t x) { return sample_[GreyAt(row, x, fourBitSource_)]; });
            break;
        case Step::ColourToGrey:
            Pack(layout_.bitDepth, out, width, [&](uint32_t x) { return sample_[row[3 * std::size_t{x}]]; });
            break;
        case Step::ColourToPalette: {
            const ColourTable &table = survey_.colours();
            // Differs from the first pixel, so the index is looked up before it is first used.
            // Later look-ups happen only when the colour changes, which works because Pack() asks
            // for the pixels from left to right.
            uint32_t last = Rgb(row) ^ 1;
            uint8_t index = 0;
            Pack(layout_.bitDepth, out, width, [&](uint32_t x) {
                const uint32_t rgb = Rgb(row + 3 * std::size_t{x});
                if (rgb != last) {
                    last = rgb;
                    index = table.indexOf(rgb);
                }
                return index;
            });
            break;
        }
    }
    return out;
}

}  // namespace ktview
