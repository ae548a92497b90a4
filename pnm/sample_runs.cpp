#include "pnm/sample_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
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

}  // namespace

void ScaleByteRun(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale) {
    const ByteLanes lanes(scale);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) Store(out + i, lanes.scale(in + i));
    ScaleByteRunScalar(in + i, out + i, count - i, scale);
}

void ScaleWideRun(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
    const WideLanes lanes(scale);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Store(out + i, _mm_packus_epi16(lanes.scale(in + 2 * i), lanes.scale(in + 2 * i + 16)));
    }
    ScaleWideRunScalar(in + 2 * i, out + i, count - i, scale);
}

void PackNibbleRun(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale) {
    const ByteLanes lanes(scale);
    const __m128i highNibble = _mm_set1_epi16(0x00F0);
    // Each 16-bit lane holds two scaled samples, the first in its low byte.
    auto pairs = [&highNibble](__m128i samples) {
        return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(samples, 4), highNibble), _mm_srli_epi16(samples, 8));
    };
    uint32_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        Store(out + i, _mm_packus_epi16(pairs(lanes.scale(in + 2 * i)), pairs(lanes.scale(in + 2 * i + 16))));
    }
    PackNibbleRunScalar(in + 2 * i, out + i, bytes - i, scale);
}

void PackBitRun(const uint8_t *in, uint8_t *out, uint32_t bytes) {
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

#else

void ScaleByteRun(const uint8_t *in, uint8_t *out, uint32_t count, const ByteRunScale &scale) {
    ScaleByteRunScalar(in, out, count, scale);
}

void ScaleWideRun(const uint8_t *in, uint8_t *out, uint32_t count, const WideRunScale &scale) {
    ScaleWideRunScalar(in, out, count, scale);
}

void PackNibbleRun(const uint8_t *in, uint8_t *out, uint32_t bytes, const ByteRunScale &scale) {
    PackNibbleRunScalar(in, out, bytes, scale);
}

void PackBitRun(const uint8_t *in, uint8_t *out, uint32_t bytes) { PackBitRunScalar(in, out, bytes); }

#endif

}  // namespace ktpnm
