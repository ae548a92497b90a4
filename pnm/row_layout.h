// The layout of a delivered row, and the reading of whole rows.
#pragma once

#include <cstdint>

#include "boundary/proc_data.h"

namespace ktpnm {

// Bytes in one delivered row, as a 64-bit number so that an oversized row can be recognised.
uint64_t BytesPerRow(uint32_t type, uint32_t width, uint16_t depth);

// Fills the row buffer with the next row. Returns false, leaving the row incomplete, as soon as the
// stop flag is set. Reads exactly the bytes that reading the row pixel by pixel would read.
bool ReadRow(ProcData *proc);

}  // namespace ktpnm
