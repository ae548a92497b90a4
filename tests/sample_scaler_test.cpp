// The row loop scales with a multiplication in place of the division; it must agree everywhere.
#include <gtest/gtest.h>

#include <random>

#include "pnm/samples.h"

namespace {

using ktpnm::SampleScaler;
using ktpnm::ScaleSample;

// The largest output values at 1, 4 and 8 bits per sample.
constexpr uint32_t kOutputMaxima[] = {1, 15, 255};

TEST(SampleScaler, AgreesWithDivisionForEverySampleOfSmallMaxvals) {
    for (uint32_t outputMax : kOutputMaxima) {
        for (uint32_t maxval = 1; maxval <= 1100; ++maxval) {
            SampleScaler scale(maxval, outputMax);
            // Goes one past maxval, so the clamping of samples that are too large is compared as
            // well.
            for (uint32_t sample = 0; sample <= maxval + 1; ++sample) {
                ASSERT_EQ(scale(sample), ScaleSample(sample, outputMax, maxval))
                    << "sample " << sample << " maxval " << maxval << " output maximum " << outputMax;
            }
        }
    }
}

TEST(SampleScaler, AgreesWithDivisionAcrossEverySixteenBitMaxval) {
    // A fixed seed keeps the random samples the same in every run.
    std::mt19937 rng(2026);
    for (uint32_t outputMax : kOutputMaxima) {
        for (uint32_t maxval = 1100; maxval <= 65535; ++maxval) {
            SampleScaler scale(maxval, outputMax);
            std::uniform_int_distribution<uint32_t> any(0, maxval);
            // The values around 0, the middle and maxval are where a rounding error in the
            // multiplication would show first. 65535 lies above all but the last maxval, so it
            // mostly tests clamping.
            uint32_t edges[] = {0, 1, maxval / 2, maxval - 1, maxval, maxval + 1, 65535, any(rng), any(rng), any(rng)};
            for (uint32_t sample : edges) {
                ASSERT_EQ(scale(sample), ScaleSample(sample, outputMax, maxval))
                    << "sample " << sample << " maxval " << maxval << " output maximum " << outputMax;
            }
        }
    }
}

TEST(SampleScaler, PlainMaxvalsBeyondSixteenBitsAndZero) {
    const uint32_t maxvals[] = {65536, 100000, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t maxval : maxvals) {
        SampleScaler scale(maxval, 255);
        EXPECT_EQ(scale(maxval), 255u);
        EXPECT_EQ(scale(maxval / 2), ScaleSample(maxval / 2, 255, maxval));
        // The largest 32-bit sample must clamp to 255 and not overflow.
        EXPECT_EQ(scale(0xFFFFFFFF), 255u);
    }
    // Maxval 0 gives 0 for sample 7; a plain division would divide by zero here.
    EXPECT_EQ(SampleScaler(0, 255)(7), 0u);
}

}  // namespace
