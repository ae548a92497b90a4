// Whole runs of raw samples scaled by the sample scaler (pnm/sample_scaler.h) without a division,
// and packed into 1-bit and 4-bit rows.
//
// The scaler's two 16-bit halves run in 16-bit SIMD lanes. Each entry takes the widest instruction
// set it may use (pnm/vector_code.h), by default the processor's best; given VectorSet::kScalar it
// runs its scalar twin. All give the same bytes.
#pragma once

#include <cstdint>

#include "pnm/sample_scaler.h"
#include "pnm/vector_code.h"

namespace ktpnm {

// out[i] = the scaled in[i], for `count` one-byte samples.
void ScaleByteRun(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale,
                  VectorSet set = BestVectorSet());

// out[i] = the scaled sample in[2i] x 256 + in[2i + 1], for `count` two-byte samples.
void ScaleWideRun(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale,
                  VectorSet set = BestVectorSet());

// `bytes` whole bytes of a 4-bit row from 2 x `bytes` one-byte samples, the first in the high half.
void PackNibbleRun(const uint8_t *in, uint8_t *out, uint32_t bytes, const SampleScaler &scale,
                   VectorSet set = BestVectorSet());

// `bytes` whole bytes of a 1-bit row from 8 x `bytes` samples of maxval 1: a bit is set where the
// sample is not 0; the first sample is the most significant bit.
void PackBitRun(const uint8_t *in, uint8_t *out, uint32_t bytes, VectorSet set = BestVectorSet());

}  // namespace ktpnm
