// The six Netpbm variants, "P1" to "P6": one table, indexed by the variant number, holds every fact
// that follows from it. Entry 0 stands for "no variant read yet": it reads nothing.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "ktpnm.h"
#include "pnm/row_layout.h"
#include "pnm/samples.h"

namespace ktpnm {

// How the delivered depth follows from the header.
enum class DepthChoice : uint8_t {
    kBilevel,   // always 1 bit: the variant has no maxval
    kByMaxval,  // 1 bit for maxval 1 (and 0), 4 bits up to 15, 8 bits above
    kByte,      // always 8 bits a sample
};

struct Variant {
    uint32_t number;              // the digit after "P"
    bool raw;                     // samples are bytes (P4 to P6), not text
    uint32_t channels;            // samples per pixel
    uint16_t fileId;              // the file identifier the variant opens under
    char typeName[4];             // FileInfo's name of the file type
    DepthChoice depth;
    uint32_t pixelKind;           // ImageInfo's kind at a depth above 1 bit
    uint32_t bilevelPixelKind;    // and at 1 bit
    PixelReader readPixel;        // one pixel, as the exported per-pixel step delivers it
    RowReader readRow;            // one whole row, read exactly as pixel by pixel
};

inline constexpr Variant kVariants[] = {
    {0, false, 1, 0, "", DepthChoice::kByMaxval, KT_PIXEL_KIND_GREY, KT_PIXEL_KIND_BILEVEL_PGM, &ReadNoPixel,
     &ReadRowByPixel},
    {1, false, 1, KT_FILE_ID_PBM, "Pbm", DepthChoice::kBilevel, KT_PIXEL_KIND_BILEVEL_PBM,
     KT_PIXEL_KIND_BILEVEL_PBM, &ReadPlainSample, &ReadRowByPixel},
    {2, false, 1, KT_FILE_ID_PGM, "Pgm", DepthChoice::kByMaxval, KT_PIXEL_KIND_GREY, KT_PIXEL_KIND_BILEVEL_PGM,
     &ReadPlainSample, &ReadRowByPixel},
    {3, false, 3, KT_FILE_ID_PPM, "Ppm", DepthChoice::kByte, KT_PIXEL_KIND_RGB, KT_PIXEL_KIND_RGB,
     &ReadPlainColour, &ReadRowByPixel},
    {4, true, 1, KT_FILE_ID_PBM, "Pbm", DepthChoice::kBilevel, KT_PIXEL_KIND_BILEVEL_PBM,
     KT_PIXEL_KIND_BILEVEL_PBM, &ReadRawBit, &ReadRawBitRow},
    {5, true, 1, KT_FILE_ID_PGM, "Pgm", DepthChoice::kByMaxval, KT_PIXEL_KIND_GREY, KT_PIXEL_KIND_BILEVEL_PGM,
     &ReadRawGrey, &ReadRawSampleRow},
    {6, true, 3, KT_FILE_ID_PPM, "Ppm", DepthChoice::kByte, KT_PIXEL_KIND_RGB, KT_PIXEL_KIND_RGB, &ReadRawColour,
     &ReadRawSampleRow},
};

inline constexpr uint32_t kLastVariant = sizeof kVariants / sizeof kVariants[0] - 1;

constexpr bool NumbersMatchPlaces() {
    for (uint32_t i = 0; i <= kLastVariant; ++i) {
        if (kVariants[i].number != i) return false;
    }
    return true;
}
static_assert(NumbersMatchPlaces(), "each variant sits at its own number");

// The entry of a variant number; any number outside 1 to 6 gives entry 0.
constexpr const Variant &VariantOf(uint32_t number) { return kVariants[number <= kLastVariant ? number : 0]; }

constexpr bool IsVariantNumber(uint32_t number) { return number >= 1 && number <= kLastVariant; }

// The file identifiers, each once, in the order of the variants that first carry them.
struct FileIdList {
    uint16_t ids[kLastVariant] = {};
    uint16_t count = 0;

    constexpr bool holds(uint16_t id) const {
        for (uint16_t i = 0; i < count; ++i) {
            if (ids[i] == id) return true;
        }
        return false;
    }
};

constexpr FileIdList ListFileIds() {
    FileIdList list;
    for (uint32_t number = 1; number <= kLastVariant; ++number) {
        if (!list.holds(kVariants[number].fileId)) list.ids[list.count++] = kVariants[number].fileId;
    }
    return list;
}

inline constexpr FileIdList kFileIds = ListFileIds();

// The delivered depth of a variant for a maxval: 1, 4 or 8 bits a sample.
constexpr uint16_t DepthFor(const Variant &variant, uint32_t maxval) {
    switch (variant.depth) {
        case DepthChoice::kBilevel: return 1;
        case DepthChoice::kByte: return 8;
        case DepthChoice::kByMaxval: break;
    }
    return maxval > 15 ? 8 : maxval > 1 ? 4 : 1;
}

constexpr uint32_t PixelKindFor(const Variant &variant, uint16_t depth) {
    return depth == 1 ? variant.bilevelPixelKind : variant.pixelKind;
}

}  // namespace ktpnm
