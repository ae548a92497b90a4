// The layout of a delivered row, the row buffer's block, and the reading of whole rows.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "pnm/samples.h"

namespace ktpnm {

// The row buffer's block holds room to place the row (PlaceRow), the row and after it the sample
// scaler, built once at open: bytes for a row of `bytesPerRow` bytes.
uint64_t RowBlockBytes(uint64_t bytesPerRow);

// Where the row starts in its block: placed against the local file's buffer (`localBuffer`), whose
// refills the row readers take it from, where the local file is placed too; else the block's start.
uint8_t *PlaceRow(uint8_t *block, const uint8_t *localBuffer);

// Where the scaler starts in the block.
constexpr uint64_t RowScalerOffset(uint64_t bytesPerRow) {
    constexpr uint64_t kAlign = alignof(SampleScaler);
    return (bytesPerRow + kAlign - 1) / kAlign * kAlign;
}

// The scaler in the row buffer's block. Readers take a copy: their stores to the row cannot reach
// a copy, so their loops keep it in registers, where the one in the block would be read again after
// every store.
inline SampleScaler *RowScaler(const ProcData *proc) {
    return reinterpret_cast<SampleScaler *>(proc->rowBuffer + RowScalerOffset(proc->bytesPerRow));
}

// Builds the scaler of the instance's maxval and output maximum into the row buffer's block.
void StoreRowScaler(ProcData *proc);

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
