// Reading and scaling samples.
#pragma once

#include <cstdint>

#include "boundary/proc_data.h"
#include "pnm/row_layout.h"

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
    // x maxval, well inside 64 bits.
    SampleScaler(uint32_t maxval, uint32_t outputMax)
        : maxval_(maxval),
          outputMax_(outputMax),
          multiplier_(maxval != 0 && maxval <= kLargestReciprocalMaxval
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

// Raw grey and colour samples take two bytes, most significant first, above this maxval.
constexpr uint32_t kLargestOneByteMaxval = KT_MAX_ONE_BYTE_MAXVAL;

// One pixel of the instance's variant: a scaled sample, or for colour three scaled samples packed
// first | second << 8 | third << 16. Sets the stop flag on end of data.
uint32_t ReadPixel(ProcData *proc, const SampleScaler &scale);

}  // namespace ktpnm
