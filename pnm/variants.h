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

// What plain and raw variants of one file type share: the public facts of the type (identifier,
// type name, channels, depth) and the pixel kinds ImageInfo names.
struct FileType {
    const KtFileType *facts;
    uint32_t pixelKind;         // ImageInfo's kind at a depth above 1 bit
    uint32_t bilevelPixelKind;  // and at 1 bit
};

inline constexpr KtFileType kNoTypeFacts = {0, "", "", 1, 0};
inline constexpr FileType kNoType = {&kNoTypeFacts, KT_PIXEL_KIND_GREY, KT_PIXEL_KIND_BILEVEL_PGM};
inline constexpr FileType kPbm = {KtFileTypeOf(KT_FILE_ID_PBM), KT_PIXEL_KIND_BILEVEL_PBM, KT_PIXEL_KIND_BILEVEL_PBM};
inline constexpr FileType kPgm = {KtFileTypeOf(KT_FILE_ID_PGM), KT_PIXEL_KIND_GREY, KT_PIXEL_KIND_BILEVEL_PGM};
inline constexpr FileType kPpm = {KtFileTypeOf(KT_FILE_ID_PPM), KT_PIXEL_KIND_RGB, KT_PIXEL_KIND_RGB};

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
static_assert(kLastVariant == KT_LAST_VARIANT, "the table holds every variant the public header names");

// KtFileTypeOf finds a type by its identifier's distance from the first.
constexpr bool IdentifiersFollowOneAnother() {
    for (uint32_t i = 0; i < KT_FILE_TYPE_COUNT; ++i) {
        if (kKtFileTypes[i].fileId != KT_FILE_ID_PBM + i) return false;
    }
    return sizeof kKtFileTypes / sizeof kKtFileTypes[0] == KT_FILE_TYPE_COUNT;
}
static_assert(IdentifiersFollowOneAnother(), "the file identifiers are consecutive, in the order of the types");

// The table's types and encodings are the ones hosts are told of.
constexpr bool TypesMatchThePublicFacts() {
    for (uint32_t i = 1; i <= kLastVariant; ++i) {
        const auto number = static_cast<int32_t>(i);
        if (kVariants[i].type->facts->fileId != KtFileIdOfVariant(number)) return false;
        if (kVariants[i].raw != (KtIsRawVariant(number) != 0)) return false;
    }
    return true;
}
static_assert(TypesMatchThePublicFacts(), "each variant has the identifier and encoding of the public header");

// The entry of a variant number; any number outside 1 to 6 gives entry 0. The number is masked, not
// branched on, so that the row loop's look-up of its reader runs straight through.
constexpr const Variant &VariantOf(uint32_t number) {
    return kVariants[number & (0u - static_cast<uint32_t>(number <= kLastVariant))];
}

// The next row with the reader of the instance's variant, inline in the row loop.
inline bool ReadRow(ProcData *proc) {
    proc->bitsLeft = 0;
    // After a data error the row fails at its first pixel, whatever the buffer holds.
    if (proc->stop != 0) return ReadRowByPixel(proc);
    return VariantOf(proc->type).readRow(proc);
}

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
        const uint16_t id = kVariants[number].type->facts->fileId;
        if (!list.holds(id)) list.ids[list.count++] = id;
    }
    return list;
}

inline constexpr FileIdList kFileIds = ListFileIds();

// The delivered depth of a variant for a maxval: 1, 4 or 8 bits a sample.
constexpr uint16_t DepthFor(const Variant &variant, uint32_t maxval) { return KtDepthOf(variant.type->facts, maxval); }

constexpr uint32_t PixelKindFor(const Variant &variant, uint16_t depth) {
    return depth == 1 ? variant.type->bilevelPixelKind : variant.type->pixelKind;
}

// Samples per pixel.
constexpr uint32_t ChannelsOf(const Variant &variant) { return variant.type->facts->channels; }

constexpr bool HasMaxval(const Variant &variant) { return KtHasMaxval(variant.type->facts->fileId) != 0; }

}  // namespace ktpnm
