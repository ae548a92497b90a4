// Reading and scaling samples.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"

namespace ktpnm {

// sample x output maximum / maxval, truncated; a sample above maxval counts as maxval. A maxval
// of 0, which the header reader refuses, scales everything to 0.
inline uint32_t ScaleSample(uint32_t sample, uint32_t outputMax, uint32_t maxval) {
    if (maxval == 0) return 0;
    if (sample > maxval) sample = maxval;
    return static_cast<uint32_t>(static_cast<uint64_t>(sample) * outputMax / maxval);
}

// The same scaling with the division replaced by a multiplication, where that is exact: for every
// maxval up to 65535 the product sample x output maximum stays below 2^24, and
// floor(n x (floor(2^40 / maxval) + 1) / 2^40) == floor(n / maxval) whenever n x maxval < 2^40.
class SampleScaler {
public:
    // The multiplier folds in the output maximum: sample x multiplier stays below 255 x 2^40 + 255
    // x maxval, well inside 64 bits. Where maxval is the output maximum the multiplier is 2^40 itself,
    // without the division, which rows too short to hide it (raw PBM) would feel.
    SampleScaler(uint32_t maxval, uint32_t outputMax)
        : maxval_(maxval),
          outputMax_(outputMax),
          multiplier_(maxval == outputMax ? uint64_t{1} << kReciprocalShift
                      : maxval != 0 && maxval <= kLargestReciprocalMaxval
                          ? ((uint64_t{1} << kReciprocalShift) / maxval + 1) * outputMax
                          : 0) {}

    uint32_t operator()(uint32_t sample) const {
        if (multiplier_ == 0) return ScaleSample(sample, outputMax_, maxval_);
        if (sample > maxval_) sample = maxval_;
        return static_cast<uint32_t>((uint64_t{sample} * multiplier_) >> kReciprocalShift);
    }

    bool isIdentity() const { return maxval_ == outputMax_; }

private:
    static constexpr unsigned kReciprocalShift = 40;
    static constexpr uint32_t kLargestReciprocalMaxval = 65535;

    uint32_t maxval_;
    uint32_t outputMax_;
    uint64_t multiplier_;
};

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
