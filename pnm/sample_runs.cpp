#include "pnm/sample_runs.h"

#include <cstring>

namespace ktpnm {
namespace {

uint32_t WideSample(const uint8_t *in) { return static_cast<uint32_t>(in[0] << 8 | in[1]); }

void ScaleByteRunScalar(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(scale(in[i]));
}

void ScaleWideRunScalar(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(scale(WideSample(in + 2 * i)));
}

void ScaleNumberRunScalar(const uint32_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(scale(in[i]));
}

void PackNibbleRunScalar(const uint8_t *in, uint8_t *out, uint32_t bytes, const SampleScaler &scale) {
    for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(scale(in[2 * i]) << 4 | scale(in[2 * i + 1]));
}

void PackBitRunScalar(const uint8_t *in, uint8_t *out, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) {
        uint32_t gathered = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) gathered = gathered << 1 | (in[8 * i + bit] != 0 ? 1u : 0u);
        out[i] = static_cast<uint8_t>(gathered);
    }
}

#if KTPNM_SSE2_CODE
KTPNM_BEGIN_SSE2

// Runs of at least one vector end with a vector that overlaps the one before: each output byte
// depends on its own input alone, so writing it twice writes the same value. Calls `step(i)` for
// each vector of `width` outputs starting at i.
template <typename Step>
void EachVector(uint32_t count, uint32_t width, Step step) {
    uint32_t i = 0;
    for (; i + width <= count; i += width) step(i);
    if (i < count) step(count - width);
}

// One-byte samples scaled where they stand, two to a 16-bit lane, with no widening and packing:
// x x high + floor(x x low / 2^16) is the scaled sample, at most the output maximum (at most 255),
// so each of its two terms fits its byte. The low half of a 16-bit product of a lane b x 256 + a by
// high is then a x high in the low byte and b x high in the high byte, with no carry between them.
// floor(x x low / 2^16) is the high half of a x low for the low byte, and the high byte of the high
// half of (b x 256) x low, floor(floor(b x low / 2^8) / 2^8), for the high byte. Where high is 1
// (maxval above half the output maximum) the first term is the sample itself, which the AVX2 kernel
// takes without the multiply.
struct ByteLanes {
    explicit ByteLanes(const SampleScaler &scale)
        : maxval(_mm_set1_epi8(static_cast<char>(scale.maxval()))),
          high(_mm_set1_epi16(static_cast<short>(scale.high()))),
          low(_mm_set1_epi16(static_cast<short>(scale.low()))),
          lowBytes(_mm_set1_epi16(0x00FF)) {}

    __m128i fraction(__m128i v) const {
        const __m128i ofLow = _mm_mulhi_epu16(_mm_and_si128(v, lowBytes), low);
        const __m128i ofHigh = _mm_mulhi_epu16(_mm_andnot_si128(lowBytes, v), low);
        return _mm_or_si128(ofLow, _mm_andnot_si128(lowBytes, ofHigh));
    }
    __m128i scale(__m128i v) const {
        v = _mm_min_epu8(v, maxval);
        return _mm_add_epi8(_mm_mullo_epi16(v, high), fraction(v));
    }
    __m128i scale(const uint8_t *in) const { return scale(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))); }

    __m128i maxval, high, low, lowBytes;
};

// Eight two-byte samples, swapped to host order, clamped and scaled: the high half of
// x x high + floor(x x low / 2^16) is x x high's high half plus the carry out of its low half.
struct WideLanes {
    explicit WideLanes(const SampleScaler &scale)
        : maxval(_mm_set1_epi16(static_cast<short>(scale.maxval()))),
          high(_mm_set1_epi16(static_cast<short>(scale.high()))),
          low(_mm_set1_epi16(static_cast<short>(scale.low()))) {}

    __m128i scale(const uint8_t *in) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        __m128i x = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        x = _mm_sub_epi16(x, _mm_subs_epu16(x, maxval));
        const __m128i fraction = _mm_mulhi_epu16(x, low);
        const __m128i productLow = _mm_mullo_epi16(x, high);
        const __m128i productHigh = _mm_mulhi_epu16(x, high);
        // productLow + fraction carries exactly when fraction > ~productLow, compared unsigned.
        const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(fraction, _mm_set1_epi16(-0x8000)),
                                              _mm_xor_si128(productLow, _mm_set1_epi16(0x7FFF)));
        return _mm_sub_epi16(productHigh, carry);
    }

    __m128i maxval, high, low;
};

// Eight two-byte samples of maxval 65535 scaled to 255, which is floor(x / 257): with x = 256 hi + lo,
// x / 257 = hi + (lo - hi) / 257 and |lo - hi| < 257, so the quotient is hi, less 1 where lo < hi.
// Each 16-bit lane holds a sample's first byte (hi) low and its second (lo) high.
__m128i DividedBy257(const uint8_t *in) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i hi = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
    return _mm_add_epi16(hi, _mm_cmpgt_epi16(hi, _mm_srli_epi16(v, 8)));
}

void Store(uint8_t *out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v); }

// Each 16-bit lane holds two scaled samples, the first in its low byte: one byte of a 4-bit row.
__m128i NibblePairs(__m128i samples) {
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(samples, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(samples, 8));
}

void ScaleByteRunSse2(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    if (count < 16) return ScaleByteRunScalar(in, out, count, scale);
    const ByteLanes lanes(scale);
    EachVector(count, 16, [&](uint32_t i) { Store(out + i, lanes.scale(in + i)); });
}

void StoreEight(uint8_t *out, __m128i samples) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(samples, samples));
}

// A run of 8 to 15 two-byte samples as its first eight and its last eight. A row that ends a few
// samples into a refill (any width whose rows fill whole buffers) ends with such a run.
void ScaleShortWideRunSse2(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    if (scale.dividesBy257()) {
        StoreEight(out, DividedBy257(in));
        StoreEight(out + count - 8, DividedBy257(in + 2 * (count - 8)));
        return;
    }
    const WideLanes lanes(scale);
    StoreEight(out, lanes.scale(in));
    StoreEight(out + count - 8, lanes.scale(in + 2 * (count - 8)));
}

void ScaleWideRunSse2(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    if (count < 8) return ScaleWideRunScalar(in, out, count, scale);
    if (count < 16) return ScaleShortWideRunSse2(in, out, count, scale);
    if (scale.dividesBy257()) {
        return EachVector(count, 16, [&](uint32_t i) {
            Store(out + i, _mm_packus_epi16(DividedBy257(in + 2 * i), DividedBy257(in + 2 * i + 16)));
        });
    }
    const WideLanes lanes(scale);
    EachVector(count, 16, [&](uint32_t i) {
        Store(out + i, _mm_packus_epi16(lanes.scale(in + 2 * i), lanes.scale(in + 2 * i + 16)));
    });
}

void PackNibbleRunSse2(const uint8_t *in, uint8_t *out, uint32_t bytes, const SampleScaler &scale) {
    if (bytes < 16) return PackNibbleRunScalar(in, out, bytes, scale);
    const ByteLanes lanes(scale);
    EachVector(bytes, 16, [&](uint32_t i) {
        Store(out + i,
              _mm_packus_epi16(NibblePairs(lanes.scale(in + 2 * i)), NibblePairs(lanes.scale(in + 2 * i + 16))));
    });
}

void PackBitRunSse2(const uint8_t *in, uint8_t *out, uint32_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 2 <= bytes; i += 2) {
        const __m128i isZero = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8 * i)), zero);
        // The mask takes byte 0 into bit 0; reversing each group of eight puts the first sample on top.
        __m128i reversed = _mm_shufflehi_epi16(_mm_shufflelo_epi16(isZero, 0x1B), 0x1B);
        reversed = _mm_or_si128(_mm_slli_epi16(reversed, 8), _mm_srli_epi16(reversed, 8));
        const auto bits = static_cast<uint32_t>(~_mm_movemask_epi8(reversed));
        out[i] = static_cast<uint8_t>(bits);
        out[i + 1] = static_cast<uint8_t>(bits >> 8);
    }
    PackBitRunScalar(in + 8 * i, out + i, bytes - i);
}

// The same lanes in 256-bit registers. Unpacking and packing work within 128-bit halves, so a
// 32-byte result of one unpack-and-pack is in order; packing two results of 32 lanes each puts
// their quarters as first low, second low, first high, second high, which a permutation mends.
struct ByteLanes256 {
    KTPNM_AVX2 explicit ByteLanes256(const SampleScaler &scale)
        : maxval(_mm256_set1_epi8(static_cast<char>(scale.maxval()))),
          high(_mm256_set1_epi16(static_cast<short>(scale.high()))),
          low(_mm256_set1_epi16(static_cast<short>(scale.low()))),
          lowBytes(_mm256_set1_epi16(0x00FF)) {}

    // The scaled bytes in place, as ByteLanes computes them.
    template <bool kUnitHigh>
    [[gnu::always_inline]] KTPNM_AVX2 inline __m256i scale(const uint8_t *in) const {
        const __m256i v = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), maxval);
        const __m256i ofLow = _mm256_mulhi_epu16(_mm256_and_si256(v, lowBytes), low);
        const __m256i ofHigh = _mm256_mulhi_epu16(_mm256_andnot_si256(lowBytes, v), low);
        const __m256i fraction = _mm256_blendv_epi8(ofHigh, ofLow, lowBytes);
        return _mm256_add_epi8(kUnitHigh ? v : _mm256_mullo_epi16(v, high), fraction);
    }

    __m256i maxval, high, low, lowBytes;
};

// The shuffle that swaps the bytes of each 16-bit lane: big-endian samples into host order.
KTPNM_AVX2 __m256i SwappedPairs() {
    return _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10,
                            13, 12, 15, 14);
}

struct WideLanes256 {
    KTPNM_AVX2 explicit WideLanes256(const SampleScaler &scale)
        : maxval(_mm256_set1_epi16(static_cast<short>(scale.maxval()))),
          high(_mm256_set1_epi16(static_cast<short>(scale.high()))),
          low(_mm256_set1_epi16(static_cast<short>(scale.low()))),
          swap(SwappedPairs()) {}

    // With kAveragedCarry, the carry out of productLow + fraction is taken as the top bit of their
    // rounded average, the carry out of productLow + fraction + 1. The two differ only where the
    // sum's low half is 0xFFFF, so where x x M / 2^32 has a fraction of at least 65535/65536; its
    // fraction stays below (maxval - 1) / maxval + maxval / 2^32 (the scaler's bound), which is
    // below that while maxval^2 + 65536 x maxval <= 2^32 (kLargestAveragedMaxval).
    template <bool kAveragedCarry>
    KTPNM_AVX2 __m256i scale(const uint8_t *in) const {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        const __m256i x = _mm256_min_epu16(_mm256_shuffle_epi8(v, swap), maxval);
        const __m256i fraction = _mm256_mulhi_epu16(x, low);
        const __m256i productLow = _mm256_mullo_epi16(x, high);
        const __m256i productHigh = _mm256_mulhi_epu16(x, high);
        if constexpr (kAveragedCarry) {
            return _mm256_add_epi16(productHigh, _mm256_srli_epi16(_mm256_avg_epu16(productLow, fraction), 15));
        }
        const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(fraction, _mm256_set1_epi16(-0x8000)),
                                                 _mm256_xor_si256(productLow, _mm256_set1_epi16(0x7FFF)));
        return _mm256_sub_epi16(productHigh, carry);
    }

    __m256i maxval, high, low, swap;
};

constexpr uint32_t kLargestAveragedMaxval = 40503;
static_assert(uint64_t{kLargestAveragedMaxval} * kLargestAveragedMaxval + 65536u * kLargestAveragedMaxval <=
                  uint64_t{1} << 32 &&
              uint64_t{kLargestAveragedMaxval + 1} * (kLargestAveragedMaxval + 1) +
                      65536u * (kLargestAveragedMaxval + 1) >
                  uint64_t{1} << 32);

KTPNM_AVX2 void Store256(uint8_t *out, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v); }

KTPNM_AVX2 __m256i InOrder(__m256i packed) { return _mm256_permute4x64_epi64(packed, 0xD8); }

KTPNM_AVX2 __m256i NibblePairs256(__m256i samples) {
    return _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(samples, 4), _mm256_set1_epi16(0x00F0)),
                           _mm256_srli_epi16(samples, 8));
}

// Calls `step(in, out)` for each 32 samples of `kSampleBytes` bytes of a run of at least 32, which
// it turns into 32 bytes (or for each 32 bytes of a 4-bit row, two one-byte samples each). The loops step pointers, one
// add each, since an index into two-byte samples costs a doubling and register copies a step. The first loop takes 128
// samples a step, a quarter of the steps' own work; what it leaves goes 32 samples a step, and the last 32 samples,
// which may overlap the vector before, come last.
template <uint32_t kSampleBytes, typename Step>
[[gnu::always_inline]] KTPNM_AVX2 inline void Each32(const Step &step, const uint8_t *in, uint8_t *out,
                                                     uint32_t count) {
    const uint8_t *lastIn = in + kSampleBytes * (count - 32);
    uint8_t *lastOut = out + count - 32;
    for (uint8_t *unrolledEnd = out + (count - 32) / 128 * 128; out < unrolledEnd;
         in += 128 * kSampleBytes, out += 128) {
        step(in, out);
        step(in + 32 * kSampleBytes, out + 32);
        step(in + 64 * kSampleBytes, out + 64);
        step(in + 96 * kSampleBytes, out + 96);
    }
    for (; out < lastOut; in += 32 * kSampleBytes, out += 32) step(in, out);
    step(lastIn, lastOut);
}

template <bool kUnitHigh>
struct ScaleBytesStep {
    [[gnu::always_inline]] KTPNM_AVX2 inline void operator()(const uint8_t *in, uint8_t *out) const {
        Store256(out, lanes.scale<kUnitHigh>(in));
    }
    const ByteLanes256 &lanes;
};

// The AVX2 kernels leave a run shorter than one of their vectors to the SSE2 kernel. Their loops
// are written out, since a lambda would not inherit the instruction set.
KTPNM_AVX2 void ScaleByteRunAvx2(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    if (count < 32) return ScaleByteRunSse2(in, out, count, scale);
    const ByteLanes256 lanes(scale);
    if (scale.high() == 1) return Each32<1>(ScaleBytesStep<true>{lanes}, in, out, count);
    Each32<1>(ScaleBytesStep<false>{lanes}, in, out, count);
}

// Where the scaler has a single multiplier M1: floor(min(x, maxval) x M1 / 2^16), one multiply a lane.
struct SingleMultiplierStep {
    KTPNM_AVX2 explicit SingleMultiplierStep(const SampleScaler &scale)
        : maxval(_mm256_set1_epi16(static_cast<short>(scale.maxval()))),
          multiplier(_mm256_set1_epi16(static_cast<short>(scale.singleMultiplier()))),
          swap(SwappedPairs()) {}

    [[gnu::always_inline]] KTPNM_AVX2 inline __m256i scale(const uint8_t *in) const {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        return _mm256_mulhi_epu16(_mm256_min_epu16(_mm256_shuffle_epi8(v, swap), maxval), multiplier);
    }

    [[gnu::always_inline]] KTPNM_AVX2 inline void operator()(const uint8_t *in, uint8_t *out) const {
        Store256(out, InOrder(_mm256_packus_epi16(scale(in), scale(in + 32))));
    }

    __m256i maxval, multiplier, swap;
};

template <bool kAveragedCarry>
struct ScaleWideStep {
    [[gnu::always_inline]] KTPNM_AVX2 inline void operator()(const uint8_t *in, uint8_t *out) const {
        Store256(out,
                 InOrder(_mm256_packus_epi16(lanes.scale<kAveragedCarry>(in), lanes.scale<kAveragedCarry>(in + 32))));
    }
    const WideLanes256 &lanes;
};

// The division by 257 of DividedBy257 on 32 samples, worked on bytes: hi less 1 where lo < hi is
// min(hi, max(lo, hi - 1)), with hi - 1 saturating at 0. One shuffle a vector puts each 128-bit
// half's first bytes (hi) in its low eight and its second bytes (lo) in its high eight, and unpacking
// the 64-bit halves of two vectors gathers all hi and all lo, in the quarters that InOrder mends.
struct Division257Bytes {
    KTPNM_AVX2 Division257Bytes()
        : split(_mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3,
                                 5, 7, 9, 11, 13, 15)),
          one(_mm256_set1_epi8(1)) {}

    [[gnu::always_inline]] KTPNM_AVX2 inline void operator()(const uint8_t *in, uint8_t *out) const {
        const __m256i first = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), split);
        const __m256i second =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32)), split);
        const __m256i hi = _mm256_unpacklo_epi64(first, second);
        const __m256i lo = _mm256_unpackhi_epi64(first, second);
        Store256(out, InOrder(_mm256_min_epu8(hi, _mm256_max_epu8(lo, _mm256_subs_epu8(hi, one)))));
    }

    __m256i split, one;
};

KTPNM_AVX2 void ScaleWideRunAvx2(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    if (count < 32) return ScaleWideRunSse2(in, out, count, scale);
    if (scale.dividesBy257()) return Each32<2>(Division257Bytes(), in, out, count);
    if (scale.singleMultiplier() != 0) return Each32<2>(SingleMultiplierStep(scale), in, out, count);
    const WideLanes256 lanes(scale);
    if (scale.maxval() <= kLargestAveragedMaxval) return Each32<2>(ScaleWideStep<true>{lanes}, in, out, count);
    Each32<2>(ScaleWideStep<false>{lanes}, in, out, count);
}

KTPNM_AVX2 void PackNibble32(const ByteLanes256 &lanes, const uint8_t *in, uint8_t *out) {
    Store256(out, InOrder(_mm256_packus_epi16(NibblePairs256(lanes.scale<false>(in)),
                                              NibblePairs256(lanes.scale<false>(in + 32)))));
}

// With maxval at most 15 every clamped sample indexes a table of the sixteen scaled values, which
// one byte shuffle looks up; one multiply-add then joins each pair into a byte, the first sample
// times 16 plus the second. Where the scaling is the identity (maxval 15) the clamped sample is
// its own scaled value, and the look-up is left out.
struct NibbleTable256 {
    KTPNM_AVX2 explicit NibbleTable256(const SampleScaler &scale)
        : maxval(_mm256_set1_epi8(static_cast<char>(scale.maxval()))),
          table(_mm256_broadcastsi128_si256(
              ByteLanes(scale).scale(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)))),
          weights(_mm256_set1_epi16(0x0110)) {}

    // Sixteen bytes of a 4-bit row from 32 samples, each in the low byte of a 16-bit lane.
    template <bool kIdentity>
    [[gnu::always_inline]] KTPNM_AVX2 inline __m256i pairs(const uint8_t *in) const {
        const __m256i v = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), maxval);
        return _mm256_maddubs_epi16(kIdentity ? v : _mm256_shuffle_epi8(table, v), weights);
    }

    __m256i maxval, table, weights;
};

// 32 bytes of a 4-bit row from 64 samples.
template <bool kIdentity>
struct PackNibblesStep {
    [[gnu::always_inline]] KTPNM_AVX2 inline void operator()(const uint8_t *in, uint8_t *out) const {
        Store256(out, InOrder(_mm256_packus_epi16(lanes.pairs<kIdentity>(in), lanes.pairs<kIdentity>(in + 32))));
    }
    const NibbleTable256 &lanes;
};

// Eight bytes of a 4-bit row from 16 samples in the low halves of the same registers, for runs
// shorter than one step: a row that ends a few samples into a refill ends with such a run.
KTPNM_AVX2 void PackEightNibbles(const NibbleTable256 &lanes, bool identity, const uint8_t *in, uint8_t *out) {
    const __m128i v =
        _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), _mm256_castsi256_si128(lanes.maxval));
    const __m128i scaled = identity ? v : _mm_shuffle_epi8(_mm256_castsi256_si128(lanes.table), v);
    const __m128i pairs = _mm_maddubs_epi16(scaled, _mm256_castsi256_si128(lanes.weights));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(pairs, pairs));
}

KTPNM_AVX2 void PackShortNibbleRun(const NibbleTable256 &lanes, bool identity, const uint8_t *in, uint8_t *out,
                                   uint32_t bytes) {
    uint32_t i = 0;
    for (; i + 8 <= bytes; i += 8) PackEightNibbles(lanes, identity, in + 2 * i, out + i);
    if (i < bytes) PackEightNibbles(lanes, identity, in + 2 * (bytes - 8), out + bytes - 8);
}

KTPNM_AVX2 void PackNibbleRunAvx2(const uint8_t *in, uint8_t *out, uint32_t bytes, const SampleScaler &scale) {
    if (scale.maxval() <= 15 && bytes >= 8) {
        const NibbleTable256 lanes(scale);
        if (bytes < 32) return PackShortNibbleRun(lanes, scale.isIdentity(), in, out, bytes);
        if (scale.isIdentity()) return Each32<2>(PackNibblesStep<true>{lanes}, in, out, bytes);
        return Each32<2>(PackNibblesStep<false>{lanes}, in, out, bytes);
    }
    if (bytes < 32) return PackNibbleRunSse2(in, out, bytes, scale);
    const ByteLanes256 lanes(scale);
    uint32_t i = 0;
    for (; i + 32 <= bytes; i += 32) PackNibble32(lanes, in + 2 * i, out + i);
    if (i < bytes) PackNibble32(lanes, in + 2 * (bytes - 32), out + bytes - 32);
}

// Four bytes of a 1-bit row from 32 samples: a shuffle reverses each group of eight, so that the
// mask puts each group's first sample on top of its byte.
KTPNM_AVX2 void PackBitRunAvx2(const uint8_t *in, uint8_t *out, uint32_t bytes) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    uint32_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 8 * i));
        const __m256i isZero = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
        const auto bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(isZero, reverse)));
        // x86 stores the lowest byte first: the first group's byte.
        std::memcpy(out + i, &bits, sizeof bits);
    }
    PackBitRunSse2(in + 8 * i, out + i, bytes - i);
}

// Eight numbers clamped and scaled in 32-bit lanes: x x high + floor(x x low / 2^16), shifted by
// s - 16; each product stays below 2^32 as the scaler's proof shows.
struct NumberLanes256 {
    KTPNM_AVX2 explicit NumberLanes256(const SampleScaler &scale)
        : maxval(_mm256_set1_epi32(scale.maxval())),
          high(_mm256_set1_epi32(scale.high())),
          low(_mm256_set1_epi32(scale.low())),
          shift(_mm_cvtsi32_si128(static_cast<int>(scale.extraShift()))) {}

    KTPNM_AVX2 __m256i scale(const uint32_t *in) const {
        const __m256i x = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), maxval);
        const __m256i fraction = _mm256_srli_epi32(_mm256_mullo_epi32(x, low), 16);
        return _mm256_srl_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, high), fraction), shift);
    }

    __m256i maxval, high, low;
    __m128i shift;
};

// 32 numbers into 32 bytes: packing works within 128-bit halves, so the eight groups of four come
// out as 0 2 4 6 1 3 5 7, which the permutation puts back in order.
KTPNM_AVX2 void ScaleNumbers32(const NumberLanes256 &lanes, const uint32_t *in, uint8_t *out) {
    const __m256i first = _mm256_packus_epi32(lanes.scale(in), lanes.scale(in + 8));
    const __m256i second = _mm256_packus_epi32(lanes.scale(in + 16), lanes.scale(in + 24));
    const __m256i bytes = _mm256_packus_epi16(first, second);
    Store256(out, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// SSE2 cannot multiply four 32-bit lanes into their low halves (that came with SSE4.1), so numbers
// have no SSE2 kernel.
constexpr auto ScaleNumberRunSse2 = &ScaleNumberRunScalar;

KTPNM_AVX2 void ScaleNumberRunAvx2(const uint32_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale) {
    if (count < 32 || scale.divides()) return ScaleNumberRunScalar(in, out, count, scale);
    const NumberLanes256 lanes(scale);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) ScaleNumbers32(lanes, in + i, out + i);
    if (i < count) ScaleNumbers32(lanes, in + count - 32, out + count - 32);
}

KTPNM_END_SSE2
#endif

// The kernel that `set` allows among a family's three, widest last.
template <typename Kernel>
Kernel WidestKernel(VectorSet set, Kernel scalar, Kernel sse2, Kernel avx2) {
    return set >= VectorSet::kAvx2 ? avx2 : set >= VectorSet::kSse2 ? sse2 : scalar;
}

// A family's three kernels; where no vector code is built, its scalar one for every set.
#if KTPNM_SSE2_CODE
#define KTPNM_KERNELS_OF(family) family##Scalar, family##Sse2, family##Avx2
#else
#define KTPNM_KERNELS_OF(family) family##Scalar, family##Scalar, family##Scalar
#endif

}  // namespace

void ScaleNumberRun(const uint32_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale, VectorSet set) {
    WidestKernel(set, KTPNM_KERNELS_OF(ScaleNumberRun))(in, out, count, scale);
}

void ScaleByteRun(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale, VectorSet set) {
    WidestKernel(set, KTPNM_KERNELS_OF(ScaleByteRun))(in, out, count, scale);
}

void ScaleWideRun(const uint8_t *in, uint8_t *out, uint32_t count, const SampleScaler &scale, VectorSet set) {
    WidestKernel(set, KTPNM_KERNELS_OF(ScaleWideRun))(in, out, count, scale);
}

void PackNibbleRun(const uint8_t *in, uint8_t *out, uint32_t bytes, const SampleScaler &scale, VectorSet set) {
    WidestKernel(set, KTPNM_KERNELS_OF(PackNibbleRun))(in, out, bytes, scale);
}

void PackBitRun(const uint8_t *in, uint8_t *out, uint32_t bytes, VectorSet set) {
    WidestKernel(set, KTPNM_KERNELS_OF(PackBitRun))(in, out, bytes);
}

}  // namespace ktpnm
