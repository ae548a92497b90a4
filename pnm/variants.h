// The six Netpbm variants, "P1" to "P6": one table, indexed by the variant number, holds every fact
// that follows from it, the facts that a plain and a raw variant share in the row of their file type.
// Entry 0 stands for "no variant read yet": it reads nothing.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "ktpnm.h"
#include "pnm/row_readers.h"
#include "pnm/samples.h"

namespace ktpnm {

// How the delivered depth follows from the header.
enum class DepthChoice : uint8_t {
    kBilevel,   // always 1 bit: the variant has no maxval
    kByMaxval,  // 1 bit for maxval 1 (and 0), 4 bits up to 15, 8 bits above
    kByte,      // always 8 bits a sample
};

// What plain and raw variants of one file type share.
struct FileType {
    uint16_t fileId;    // the file identifier the type opens under
    char typeName[4];   // FileInfo's name of the type
    uint32_t channels;  // samples per pixel
    DepthChoice depth;
    uint32_t pixelKind;         // ImageInfo's kind at a depth above 1 bit
    uint32_t bilevelPixelKind;  // and at 1 bit
};

inline constexpr FileType kNoType = {0, "", 1, DepthChoice::kByMaxval, KT_PIXEL_KIND_GREY, KT_PIXEL_KIND_BILEVEL_PGM};
inline constexpr FileType kPbm = {KT_FILE_ID_PBM,           "Pbm", 1, DepthChoice::kBilevel, KT_PIXEL_KIND_BILEVEL_PBM,
                                  KT_PIXEL_KIND_BILEVEL_PBM};
inline constexpr FileType kPgm = {KT_FILE_ID_PGM,           "Pgm", 1, DepthChoice::kByMaxval, KT_PIXEL_KIND_GREY,
                                  KT_PIXEL_KIND_BILEVEL_PGM};
inline constexpr FileType kPpm = {KT_FILE_ID_PPM, "Ppm", 3, DepthChoice::kByte, KT_PIXEL_KIND_RGB, KT_PIXEL_KIND_RGB};

struct Variant {
    uint32_t number;  // the digit after "P"
    bool raw;         // samples are bytes (P4 to P6), not text
    const FileType *type;
    PixelReader readPixel;  // one pixel, as the exported per-pixel step delivers it
    RowReader readRow;      // one whole row, read exactly as pixel by pixel
};

inline constexpr Variant kVariants[] = {
    {0, false, &kNoType, &ReadNoPixel, &ReadRowByPixel},    {1, false, &kPbm, &ReadPlainSample, &ReadPlainCharacterRow},
    {2, false, &kPgm, &ReadPlainSample, &ReadPlainGreyRow}, {3, false, &kPpm, &ReadPlainColour, &ReadPlainSampleRow},
    {4, true, &kPbm, &ReadRawBit, &ReadRawBitRow},          {5, true, &kPgm, &ReadRawGrey, &ReadRawSampleRow},
    {6, true, &kPpm, &ReadRawColour, &ReadRawSampleRow},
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
        const uint16_t id = kVariants[number].type->fileId;
        if (!list.holds(id)) list.ids[list.count++] = id;
    }
    return list;
}

inline constexpr FileIdList kFileIds = ListFileIds();

// The delivered depth of a variant for a maxval: 1, 4 or 8 bits a sample.
constexpr uint16_t DepthFor(const Variant &variant, uint32_t maxval) {
    switch (variant.type->depth) {
        case DepthChoice::kBilevel: return 1;
        case DepthChoice::kByte: return 8;
        case DepthChoice::kByMaxval: break;
    }
    return maxval > 15 ? 8 : maxval > 1 ? 4 : 1;
}

constexpr uint32_t PixelKindFor(const Variant &variant, uint16_t depth) {
    return depth == 1 ? variant.type->bilevelPixelKind : variant.type->pixelKind;
}

// Samples per pixel.
constexpr uint32_t ChannelsOf(const Variant &variant) { return variant.type->channels; }

// PBM has no maxval in its header: its samples are bits.
constexpr bool HasMaxval(const Variant &variant) { return variant.type->depth != DepthChoice::kBilevel; }

}  // namespace ktpnm
