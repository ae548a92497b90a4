// The layout of a delivered row, the row buffer's block, and the reading of whole rows.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "pnm/samples.h"

namespace ktpnm {

// The header fields that a row buffer's block is made for: the row's size follows from type, width
// and depth, the scaler from maxval and depth, and the rows there are to read from height.
struct HeaderFields {
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t maxval;
    uint16_t depth;
};

// What the row buffer's block holds after the row: the sample scaler and the header fields, both
// made once at open.
struct RowBlockTail {
    SampleScaler scaler;
    HeaderFields madeFor;
};

// Bytes of the row buffer's block for a row of `bytesPerRow` bytes, with room to place the row
// (PlaceRow) before it.
uint64_t RowBlockBytes(uint64_t bytesPerRow);

// Where the row starts in its block: placed against the local file's buffer (`localBuffer`), whose
// refills the row readers take it from, where the local file is placed too; else the block's start.
uint8_t *PlaceRow(uint8_t *block, const uint8_t *localBuffer);

// Where the tail starts in the block.
constexpr uint64_t RowBlockTailOffset(uint64_t bytesPerRow) {
    constexpr uint64_t kAlign = alignof(RowBlockTail);
    return (bytesPerRow + kAlign - 1) / kAlign * kAlign;
}

inline RowBlockTail *RowBlockTailOf(const ProcData *proc) {
    return reinterpret_cast<RowBlockTail *>(proc->rowBuffer + RowBlockTailOffset(proc->bytesPerRow));
}

// The scaler in the row buffer's block. Readers take a copy: their stores to the row cannot reach
// a copy, so their loops keep it in registers, where the one in the block would be read again after
// every store.
inline SampleScaler *RowScaler(const ProcData *proc) { return &RowBlockTailOf(proc)->scaler; }

// Builds the scaler of the instance's maxval and output maximum into the row buffer's block, and
// records there the header fields it and the row are made for.
void StoreRowBlockTail(ProcData *proc);

// Whether the instance's header fields are still those its row buffer's block was made for. The
// exported header steps may read another header into an open instance, whose rows would not fit.
inline bool HeaderFitsRowBlock(const ProcData *proc) {
    const HeaderFields &made = RowBlockTailOf(proc)->madeFor;
    return made.type == proc->type && made.width == proc->width && made.height == proc->height &&
           made.maxval == proc->maxval && made.depth == proc->depth;
}

// Row readers: each fills the row buffer with the next row and returns false, leaving the row
// incomplete, as soon as the stop flag is set. Each reads exactly the bytes that reading the row
// pixel by pixel would read. Those that scale take the scaler from the row buffer's block.
using RowReader = bool (*)(ProcData *proc);

bool ReadRowByPixel(ProcData *proc);    // any variant, pixel by pixel
bool ReadRawBitRow(ProcData *proc);     // raw PBM: the file's bytes, unscaled
bool ReadRawSampleRow(ProcData *proc);  // raw grey and colour
// Plain variants: samples straight from the local file's buffer (pnm/plain_tokens.h).
bool ReadPlainCharacterRow(ProcData *proc);  // one character a sample: PBM
bool ReadPlainSampleRow(ProcData *proc);     // numbers: grey above 1 bit, colour
bool ReadPlainGreyRow(ProcData *proc);       // PGM: either, by depth

}  // namespace ktpnm
