// Reading and scaling samples, and the layout of a delivered row.
#pragma once

#include <cstdint>

#include "boundary/proc_data.h"

namespace ktpnm {

// sample x output maximum / maxval, truncated; a sample above maxval counts as maxval. A maxval
// of 0, which the header reader refuses, scales everything to 0.
inline uint32_t ScaleSample(uint32_t sample, uint32_t outputMax, uint32_t maxval) {
    if (maxval == 0) return 0;
    if (sample > maxval) sample = maxval;
    return static_cast<uint32_t>(static_cast<uint64_t>(sample) * outputMax / maxval);
}

// Raw grey and colour samples take two bytes, most significant first, above this maxval.
constexpr uint32_t kLargestOneByteMaxval = 255;

// One pixel of the instance's variant: a scaled sample, or for colour three scaled samples packed
// first | second << 8 | third << 16. Sets the stop flag on end of data.
uint32_t ReadPixel(ProcData *proc);

// Bytes in one delivered row, as a 64-bit number so that an oversized row can be recognised.
uint64_t BytesPerRow(uint32_t type, uint32_t width, uint16_t depth);

// Fills the row buffer with the next row. Returns false, leaving the row incomplete, as soon as the
// stop flag is set.
bool ReadRow(ProcData *proc);

}  // namespace ktpnm
