#include "pnm/sample_runs.h"

#include "pnm/vector_code.h"

namespace ktpnm {

// A maxval of 0, which the header reader refuses, scales everything to 0 as ScaleSample does.
ByteRunScale MakeByteRunScale(uint32_t maxval, uint32_t outputMax) {
    if (maxval == 0) return ByteRunScale{0, 0, 0};
    const uint32_t multiplier = (outputMax << 16) / maxval + 1;
    return ByteRunScale{static_cast<uint8_t>(maxval), static_cast<uint16_t>(multiplier >> 16),
                        static_cast<uint16_t>(multiplier & 0xFFFFu)};
}

WideRunScale MakeWideRunScale(uint32_t maxval) {
    if (maxval == 0) return WideRunScale{0, 0, 0};
    const auto multiplier = static_cast<uint32_t>((uint64_t{255} << 32) / maxval + 1);
    return WideRunScale{static_cast<uint16_t>(maxval), static_cast<uint16_t>(multiplier >> 16),
                        static_cast<uint16_t>(multiplier & 0xFFFFu)};
}

void ScaleByteRunScalar(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(ScaleByte(in[i], scale));
}

void ScaleWideRunScalar(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(ScaleWide(static_cast<uint32_t>(in[2 * i] << 8 | in[2 * i + 1]), scale));
    }
}

void PackNibbleRunScalar(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale) {
    for (uint32_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(ScaleByte(in[2 * i], scale) << 4 | ScaleByte(in[2 * i + 1], scale));
    }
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
namespace {

// Sixteen one-byte samples, clamped, scaled in 16-bit lanes: x x high + floor(x x low / 2^16).
struct ByteLanes {
    explicit ByteLanes(const ByteRunScale &scale)
        : maxval(_mm_set1_epi8(static_cast<char>(scale.maxval))),
          high(_mm_set1_epi16(static_cast<short>(scale.high))),
          low(_mm_set1_epi16(static_cast<short>(scale.low))) {}

    __m128i scaleHalf(__m128i x) const { return _mm_add_epi16(_mm_mullo_epi16(x, high), _mm_mulhi_epu16(x, low)); }

    // Sixteen scaled bytes.
    __m128i scale(const uint8_t *in) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), maxval);
        return _mm_packus_epi16(scaleHalf(_mm_unpacklo_epi8(v, zero)), scaleHalf(_mm_unpackhi_epi8(v, zero)));
    }

    __m128i maxval, high, low;
};

// Eight two-byte samples, swapped to host order, clamped and scaled: the high half of
// x x (high x 2^16 + low) / 2^16 is x x high's high half plus the carry out of its low half.
struct WideLanes {
    explicit WideLanes(const WideRunScale &scale)
        : maxval(_mm_set1_epi16(static_cast<short>(scale.maxval))),
          high(_mm_set1_epi16(static_cast<short>(scale.high))),
          low(_mm_set1_epi16(static_cast<short>(scale.low))) {}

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

void Store(uint8_t *out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v); }

// Runs of at least one vector end with a vector that overlaps the one before: each output byte
// depends on its own input alone, so writing it twice writes the same value.
uint32_t LastVectorStart(uint32_t count, uint32_t i, uint32_t width) { return i < count ? count - width : count; }

void ScaleByteRunSse2(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale) {
    if (count < 16) return ScaleByteRunScalar(in, out, count, scale);
    const ByteLanes lanes(scale);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) Store(out + i, lanes.scale(in + i));
    i = LastVectorStart(count, i, 16);
    if (i < count) Store(out + i, lanes.scale(in + i));
}

// WideLanes in 256-bit registers, for processors that say they have AVX2.
__attribute__((target("avx2"))) inline __m256i ScaleWide32(const uint8_t *in, __m256i maxval, __m256i high,
                                                           __m256i low) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    __m256i x = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
    x = _mm256_min_epu16(x, maxval);
    const __m256i fraction = _mm256_mulhi_epu16(x, low);
    const __m256i productLow = _mm256_mullo_epi16(x, high);
    const __m256i productHigh = _mm256_mulhi_epu16(x, high);
    const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(fraction, _mm256_set1_epi16(-0x8000)),
                                             _mm256_xor_si256(productLow, _mm256_set1_epi16(0x7FFF)));
    return _mm256_sub_epi16(productHigh, carry);
}

// Packing works within 128-bit halves; the permutation puts the four quarters back in order.
__attribute__((target("avx2"))) inline void ScaleWideStore32(const uint8_t *in, uint8_t *out, __m256i maxval,
                                                             __m256i high, __m256i low) {
    const __m256i packed =
        _mm256_packus_epi16(ScaleWide32(in, maxval, high, low), ScaleWide32(in + 32, maxval, high, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute4x64_epi64(packed, 0xD8));
}

__attribute__((target("avx2"))) void ScaleWideRunIn256Bits(const uint8_t *in, uint8_t *out, uint32_t count,
                                                           const WideRunScale &scale) {
    const __m256i maxval = _mm256_set1_epi16(static_cast<short>(scale.maxval));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(scale.high));
    const __m256i low = _mm256_set1_epi16(static_cast<short>(scale.low));
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) ScaleWideStore32(in + 2 * i, out + i, maxval, high, low);
    i = LastVectorStart(count, i, 32);
    if (i < count) ScaleWideStore32(in + 2 * i, out + i, maxval, high, low);
}

void ScaleWideRunIn128Bits(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
    if (count < 16) return ScaleWideRunScalar(in, out, count, scale);
    const WideLanes lanes(scale);
    auto scale16 = [&](uint32_t i) {
        Store(out + i, _mm_packus_epi16(lanes.scale(in + 2 * i), lanes.scale(in + 2 * i + 16)));
    };
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) scale16(i);
    i = LastVectorStart(count, i, 16);
    if (i < count) scale16(i);
}

void PackNibbleRunSse2(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale) {
    const ByteLanes lanes(scale);
    const __m128i highNibble = _mm_set1_epi16(0x00F0);
    // Each 16-bit lane holds two scaled samples, the first in its low byte.
    auto pairs = [&highNibble](__m128i samples) {
        return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(samples, 4), highNibble), _mm_srli_epi16(samples, 8));
    };
    if (bytes < 16) return PackNibbleRunScalar(in, out, bytes, scale);
    auto pack16 = [&](uint32_t i) {
        Store(out + i, _mm_packus_epi16(pairs(lanes.scale(in + 2 * i)), pairs(lanes.scale(in + 2 * i + 16))));
    };
    uint32_t i = 0;
    for (; i + 16 <= bytes; i += 16) pack16(i);
    i = LastVectorStart(bytes, i, 16);
    if (i < bytes) pack16(i);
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

}  // namespace
KTPNM_END_SSE2
#endif

bool ScaleWideRunSse2(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
#if KTPNM_SSE2_CODE
    if (Sse2Available()) {
        ScaleWideRunIn128Bits(in, out, count, scale);
        return true;
    }
#endif
    (void)in, (void)out, (void)count, (void)scale;
    return false;
}

bool ScaleWideRunAvx2(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
#if KTPNM_SSE2_CODE
    // A run shorter than one 256-bit vector is left to the 128-bit kernel.
    if (count >= 32 && __builtin_cpu_supports("avx2") != 0) {
        ScaleWideRunIn256Bits(in, out, count, scale);
        return true;
    }
#endif
    (void)in, (void)out, (void)count, (void)scale;
    return false;
}

void ScaleWideRun(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
    if (ScaleWideRunAvx2(in, out, count, scale) || ScaleWideRunSse2(in, out, count, scale)) return;
    ScaleWideRunScalar(in, out, count, scale);
}

void ScaleByteRun(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale) {
#if KTPNM_SSE2_CODE
    if (Sse2Available()) return ScaleByteRunSse2(in, out, count, scale);
#endif
    ScaleByteRunScalar(in, out, count, scale);
}

void PackNibbleRun(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale) {
#if KTPNM_SSE2_CODE
    if (Sse2Available()) return PackNibbleRunSse2(in, out, bytes, scale);
#endif
    PackNibbleRunScalar(in, out, bytes, scale);
}

void PackBitRun(const uint8_t *in, uint8_t *out, uint32_t bytes) {
#if KTPNM_SSE2_CODE
    if (Sse2Available()) return PackBitRunSse2(in, out, bytes);
#endif
    PackBitRunScalar(in, out, bytes);
}

}  // namespace ktpnm
