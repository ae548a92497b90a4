// Whole runs of raw samples scaled to the delivered depth without a division, and packed into
// 1-bit and 4-bit rows.
//
// Both scalings compute floor(min(x, maxval) x output maximum / maxval) exactly, by a multiplier
// rounded up past the true quotient by less than the gap that truncation could cross:
//   one-byte samples: floor(x x K / 2^16),  K = floor(output maximum x 2^16 / maxval) + 1,
//     the error x x (K - exact) / 2^16 <= maxval / 2^16 stays below 1 / maxval while maxval < 256;
//   two-byte samples: floor(x x M / 2^32),  M = floor(255 x 2^32 / maxval) + 1,
//     the error x x (M - exact) / 2^32 <= maxval / 2^32 stays below 1 / maxval for every 16-bit maxval.
// Each multiplier is split into 16-bit halves, so the same steps run in 16-bit SIMD lanes.
// Runs go through SSE2 where it may run (pnm/vector_code.h), two-byte runs through AVX2 where the
// processor has it, and through the scalar twins otherwise; all give the same bytes.
#pragma once

#include <cstdint>

namespace ktpnm {

// Scaling of one-byte samples (maxval 1 to 255) to an output maximum of 1, 15 or 255.
struct ByteRunScale {
    uint8_t maxval;
    uint16_t high;  // K / 2^16
    uint16_t low;   // K mod 2^16
};

// Scaling of two-byte samples (maxval 256 to 65535) to 255.
struct WideRunScale {
    uint16_t maxval;
    uint16_t high;  // M / 2^16
    uint16_t low;   // M mod 2^16
};

ByteRunScale MakeByteRunScale(uint32_t maxval, uint32_t outputMax);
WideRunScale MakeWideRunScale(uint32_t maxval);

// One sample each, the scalar twin of the runs below.
inline uint32_t ScaleByte(uint32_t sample, const ByteRunScale &scale) {
    const uint32_t x = sample < scale.maxval ? sample : scale.maxval;
    return x * scale.high + ((x * scale.low) >> 16);
}

// x x high + floor(x x low / 2^16) stays below 2^32: high <= 65280 for every maxval above 255.
inline uint32_t ScaleWide(uint32_t sample, const WideRunScale &scale) {
    const uint32_t x = sample < scale.maxval ? sample : scale.maxval;
    return (x * scale.high + ((x * scale.low) >> 16)) >> 16;
}

// out[i] = the scaled in[i], for `count` one-byte samples.
void ScaleByteRun(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale);

// out[i] = the scaled sample in[2i] x 256 + in[2i + 1], for `count` two-byte samples.
void ScaleWideRun(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale);

// `bytes` whole bytes of a 4-bit row from 2 x `bytes` one-byte samples, the first in the high half.
void PackNibbleRun(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale);

// `bytes` whole bytes of a 1-bit row from 8 x `bytes` samples of maxval 1: a bit is set where the
// sample is not 0; the first sample is the most significant bit.
void PackBitRun(const uint8_t *in, uint8_t *out, uint32_t bytes);

// The kernels behind ScaleWideRun, for tests that compare them: AVX2 and SSE2 where the processor
// has them. Each does nothing and returns false where it is lacking, and the AVX2 one also for a
// run shorter than one of its vectors.
bool ScaleWideRunAvx2(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale);
bool ScaleWideRunSse2(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale);

// The scalar twins, always built, so that tests compare them with the runs above.
void ScaleByteRunScalar(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale);
void ScaleWideRunScalar(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale);
void PackNibbleRunScalar(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale);
void PackBitRunScalar(const uint8_t *in, uint8_t *out, uint32_t bytes);

}  // namespace ktpnm
