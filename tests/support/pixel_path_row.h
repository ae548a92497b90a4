// The row loop of the format built from the exported per-pixel step, for comparing the row routines
// with it: the row buffer cleared, bits left reset, width pixels read with dwGetPixel and packed
// from the most significant bit down (colour as three bytes in file order). Header-only, so that
// the fuzz targets use the same one.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/library_internals.h"

namespace kttest {

// Fills `row` with the next row; false, the row incomplete, as soon as the stop flag is set.
inline bool ReadRowPixelByPixel(ProcData *proc, std::vector<uint8_t> &row) {
    row.assign(dwCalcBytesPerLine(proc), 0);
    proc->bitsLeft = 0;
    const bool colour = proc->type == 3 || proc->type == 6;
    size_t at = 0;
    unsigned shift = 8u - proc->depth;
    for (uint32_t x = 0; x < proc->width; ++x) {
        const uint32_t pixel = dwGetPixel(proc);
        if (proc->stop != 0) return false;
        if (colour) {
            row[at++] = static_cast<uint8_t>(pixel);
            row[at++] = static_cast<uint8_t>(pixel >> 8);
            row[at++] = static_cast<uint8_t>(pixel >> 16);
        } else {
            row[at] = static_cast<uint8_t>(row[at] | ((pixel << shift) & 0xFFu));
            if (shift == 0) {
                ++at;
                shift = 8u - proc->depth;
            } else {
                shift -= proc->depth;
            }
        }
    }
    return true;
}

}  // namespace kttest
