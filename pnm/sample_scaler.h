// The one sample scaler: floor(min(x, maxval) x output maximum / maxval), built once at open.
//
// Without a division, by a multiplier rounded up past the true quotient by less than the gap that
// truncation could cross. With s = 16 for maxval up to 255 and s = 32 above,
//   M = floor(output maximum x 2^s / maxval) + 1,   scaled = floor(x x M / 2^s).
// x x M / 2^s exceeds the true x x output maximum / maxval by x x (M - exact) / 2^s < x / 2^s
// <= maxval / 2^s, which stays below 1 / maxval because maxval^2 < 2^s. The true quotient's
// fraction is a multiple of 1 / maxval and at most (maxval - 1) / maxval, so the excess never
// reaches the next integer. M is split into 16-bit halves, so that 32-bit scalar steps and 16-bit
// SIMD lanes compute it alike:
//   floor(x x M / 2^16) = x x high + floor(x x low / 2^16),
// which stays below 2^32 (x x M <= output maximum x 2^s + x), and a further shift by s - 16.
// Plain files may give a maxval above 65535, where x x M no longer fits; only there the scaler
// divides. A maxval of 0, which the header reader refuses, scales everything to 0.
//
// Some two-byte maxvals scaled to 255 (1000, and 2^k - 1 from 511 to 4095 among them) need only a
// 16-bit multiplier, which a run computes with one multiply a lane: with
//   M1 = floor(255 x 2^16 / maxval) + 1 and e = M1 x maxval - 255 x 2^16 (0 < e <= maxval),
// x x M1 / 2^16 exceeds x x 255 / maxval by x x e / (maxval x 2^16) <= e / 2^16. The true
// quotient's fraction is a multiple of g / maxval, g = gcd(255, maxval), and at most
// (maxval - g) / maxval, so floor(x x M1 / 2^16) is exact wherever maxval x e < g x 2^16.
#pragma once

#include <cstdint>

namespace ktpnm {

// sample x output maximum / maxval, truncated; a sample above maxval counts as maxval. The
// definition that the scaler computes, and that tests compare it with.
inline uint32_t ScaleSample(uint32_t sample, uint32_t outputMax, uint32_t maxval) {
    if (maxval == 0) return 0;
    if (sample > maxval) sample = maxval;
    return static_cast<uint32_t>(static_cast<uint64_t>(sample) * outputMax / maxval);
}

class SampleScaler {
public:
    // Scales every sample to 0.
    SampleScaler() = default;

    SampleScaler(uint32_t maxval, uint32_t outputMax)
        : maxval_(maxval), outputMax_(outputMax), divides_(maxval > kLargestMultipliedMaxval) {
        if (maxval == 0 || divides_) return;
        const unsigned s = maxval > kLargestShortMaxval ? 32 : 16;
        const uint64_t multiplier = (uint64_t{outputMax} << s) / maxval + 1;
        high_ = static_cast<uint16_t>(multiplier >> 16);
        low_ = static_cast<uint16_t>(multiplier & 0xFFFFu);
        extraShift_ = static_cast<uint8_t>(s - 16);
        single_ = SingleMultiplierFor(maxval, outputMax);
    }

    uint32_t operator()(uint32_t sample) const {
        const uint32_t x = sample < maxval_ ? sample : maxval_;
        if (divides_) return ScaleSample(x, outputMax_, maxval_);
        return (x * high_ + ((x * low_) >> 16)) >> extraShift_;
    }

    // The runs read these where the scaler does not divide: maxval is then at most 65535.
    uint16_t maxval() const { return static_cast<uint16_t>(maxval_); }
    uint16_t high() const { return high_; }
    uint16_t low() const { return low_; }
    uint8_t extraShift() const { return extraShift_; }
    bool isIdentity() const { return maxval_ == outputMax_; }
    // Two-byte samples of the full range into 8 bits: the runs divide by 257 with a subtraction.
    bool dividesBy257() const { return maxval_ == 65535 && outputMax_ == 255; }
    bool divides() const { return divides_; }
    // M1 where floor(x x M1 / 2^16) is the scaled sample (a two-byte maxval scaled to 255), else 0.
    uint16_t singleMultiplier() const { return single_; }

private:
    static uint16_t SingleMultiplierFor(uint32_t maxval, uint32_t outputMax) {
        if (outputMax != 255 || maxval <= kLargestShortMaxval) return 0;
        const uint32_t multiplier = (255u << 16) / maxval + 1;
        const uint32_t excess = multiplier * maxval - (255u << 16);
        // gcd(255, maxval), from the prime factors of 255, which the compiler tests by multiplying.
        const uint32_t common = (maxval % 3 == 0 ? 3 : 1) * (maxval % 5 == 0 ? 5 : 1) * (maxval % 17 == 0 ? 17 : 1);
        return uint64_t{maxval} * excess < uint64_t{common} << 16 ? static_cast<uint16_t>(multiplier) : 0;
    }

    static constexpr uint32_t kLargestShortMaxval = 255;
    static constexpr uint32_t kLargestMultipliedMaxval = 65535;

    uint32_t maxval_ = 0;
    uint32_t outputMax_ = 0;
    uint16_t high_ = 0;  // M / 2^16
    uint16_t low_ = 0;   // M mod 2^16
    uint8_t extraShift_ = 0;
    bool divides_ = false;
    uint16_t single_ = 0;  // M1, or 0
};

}  // namespace ktpnm
