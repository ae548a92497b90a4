// Reading and scaling samples.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "pnm/sample_scaler.h"

namespace ktpnm {

// Pixel readers, one for each way a variant stores its pixels: a scaled sample, or for colour three
// scaled samples packed first | second << 8 | third << 16. Each sets the stop flag on end of data.
using PixelReader = uint32_t (*)(ProcData *proc, const SampleScaler &scale);

uint32_t ReadNoPixel(ProcData *proc, const SampleScaler &scale);      // no variant: 0, reading nothing
uint32_t ReadPlainSample(ProcData *proc, const SampleScaler &scale);  // one number
uint32_t ReadPlainColour(ProcData *proc, const SampleScaler &scale);  // three numbers
uint32_t ReadRawBit(ProcData *proc, const SampleScaler &scale);       // one bit of a packed byte
uint32_t ReadRawGrey(ProcData *proc, const SampleScaler &scale);      // one raw sample
uint32_t ReadRawColour(ProcData *proc, const SampleScaler &scale);    // three raw samples

// Raw samples above KT_MAX_ONE_BYTE_MAXVAL take two bytes, most significant first.
inline bool HasWideSamples(const ProcData *proc) { return proc->maxval > KT_MAX_ONE_BYTE_MAXVAL; }

}  // namespace ktpnm
