// The layout of a delivered row, the row buffer's block, and the reading of whole rows.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "pnm/samples.h"

namespace ktpnm {

// The row buffer's block holds the row and after it the sample scaler, built once at open: bytes
// for a row of `bytesPerRow` bytes.
uint64_t RowBlockBytes(uint64_t bytesPerRow);

// Where the scaler starts in the block.
constexpr uint64_t RowScalerOffset(uint64_t bytesPerRow) {
    constexpr uint64_t kAlign = alignof(SampleScaler);
    return (bytesPerRow + kAlign - 1) / kAlign * kAlign;
}

inline SampleScaler *RowScaler(const ProcData *proc) {
    return reinterpret_cast<SampleScaler *>(proc->rowBuffer + RowScalerOffset(proc->bytesPerRow));
}

// Builds the scaler of the instance's maxval and output maximum into the row buffer's block.
void StoreRowScaler(ProcData *proc);

// Row readers: each fills the row buffer with the next row and returns false, leaving the row
// incomplete, as soon as the stop flag is set. Each reads exactly the bytes that reading the row
// pixel by pixel would read.
using RowReader = bool (*)(ProcData *proc, SampleScaler scale);

bool ReadRowByPixel(ProcData *proc, SampleScaler scale);    // any variant, pixel by pixel
bool ReadRawBitRow(ProcData *proc, SampleScaler scale);     // raw PBM: the file's bytes, unscaled
bool ReadRawSampleRow(ProcData *proc, SampleScaler scale);  // raw grey and colour
// Plain variants: samples straight from the local file's buffer (pnm/plain_tokens.h).
bool ReadPlainCharacterRow(ProcData *proc, SampleScaler scale);  // one character a sample: PBM
bool ReadPlainSampleRow(ProcData *proc, SampleScaler scale);     // numbers: grey above 1 bit, colour
bool ReadPlainGreyRow(ProcData *proc, SampleScaler scale);       // PGM: either, by depth

}  // namespace ktpnm
