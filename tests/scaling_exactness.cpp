// Every maxval in a range against every sample 0 to 65535: the run kernels of every instruction
// set the processor has, their scalar twins and the per-sample scaling must all give sample x output maximum / maxval,
// truncated, with samples above maxval taken as maxval.
//
//   ktpnm_scaling_exactness FIRST_MAXVAL LAST_MAXVAL [STEP]
//
// A plain program rather than a GoogleTest case, so that CTest can run the range in shards side by
// side, also under valgrind; it is built with optimisation in every build, sanitised ones included.
// With a STEP, two-byte maxvals are taken STEP apart, with the range's last and every power of two
// and its neighbours besides: the sanitised build, whose kernels run unoptimised, checks the memory
// each kernel touches on that sample and leaves the exhaustive arithmetic to the optimised builds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pnm/sample_runs.h"
#include "pnm/samples.h"

namespace {

using namespace ktpnm;

constexpr uint32_t kSamples = 65536;

// The sets to compare: the scalar twins and each vector set up to the processor's best.
std::vector<VectorSet> SetsToCheck() {
    std::vector<VectorSet> sets{VectorSet::kScalar};
    for (VectorSet set : {VectorSet::kSse2, VectorSet::kAvx2}) {
        if (set <= BestVectorSet()) sets.push_back(set);
    }
    return sets;
}

const char *NameOf(VectorSet set) {
    switch (set) {
        case VectorSet::kScalar: return "scalar";
        case VectorSet::kSse2: return "SSE2";
        case VectorSet::kAvx2: return "AVX2";
    }
    return "?";
}

std::string What(const char *kind, VectorSet set) { return std::string(kind) + " " + NameOf(set); }

// want[x] for x = 0 to 65535, by counting instead of dividing: the remainder grows by the output
// maximum per sample and the quotient by one each time the remainder passes maxval.
void Expected(uint32_t maxval, uint32_t outputMax, std::vector<uint8_t> &want) {
    uint32_t quotient = 0, remainder = 0;
    for (uint32_t x = 0; x <= maxval; ++x) {
        want[x] = static_cast<uint8_t>(quotient);
        remainder += outputMax;
        while (remainder >= maxval) {
            remainder -= maxval;
            ++quotient;
        }
    }
    for (uint32_t x = maxval + 1; x < kSamples; ++x) want[x] = static_cast<uint8_t>(outputMax);
}

int failures = 0;

bool Same(const std::string &what, uint32_t maxval, uint32_t outputMax, const uint8_t *have, const uint8_t *want,
          uint32_t count) {
    if (std::memcmp(have, want, count) == 0) return true;
    for (uint32_t x = 0; x < count; ++x) {
        if (have[x] != want[x]) {
            std::printf("%s: maxval %u, output maximum %u, at %u: have %u, want %u\n", what.c_str(), maxval, outputMax,
                        x, have[x], want[x]);
            break;
        }
    }
    ++failures;
    return false;
}

// Fills the first `count` bytes of `have` with values unlike those of `want`, so that a kernel that
// leaves an output unwritten fails even where the set checked before it wrote the right value.
void Unlike(std::vector<uint8_t> &have, const uint8_t *want, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) have[x] = static_cast<uint8_t>(~want[x]);
}

// Plain numbers: every sample 0 to 65535 and, as the last, one beyond 16 bits, through every set.
void CheckNumbers(uint32_t maxval, uint32_t outputMax, const SampleScaler &scale, const std::vector<uint8_t> &want,
                  std::vector<uint8_t> &have) {
    static std::vector<uint32_t> numbers;
    if (numbers.empty()) {
        for (uint32_t x = 0; x < kSamples; ++x) numbers.push_back(x);
        numbers.push_back(0xFFFFFFFFu);
    }
    std::vector<uint8_t> wantNumbers(want);
    wantNumbers.push_back(static_cast<uint8_t>(outputMax));
    have.resize(numbers.size());
    for (VectorSet set : SetsToCheck()) {
        ScaleNumberRun(numbers.data(), have.data(), static_cast<uint32_t>(numbers.size()), scale, set);
        Same(What("number run", set), maxval, outputMax, have.data(), wantNumbers.data(), kSamples + 1);
        ScaleNumberRun(numbers.data() + 1, have.data(), 31, scale, set);
        Same(What("short number run", set), maxval, outputMax, have.data(), wantNumbers.data() + 1, 31);
    }
    have.resize(kSamples);
}

// Two-byte samples: maxval 256 to 65535, delivered with 8 bits.
void CheckWide(uint32_t maxval, const std::vector<uint8_t> &bigEndian, std::vector<uint8_t> &want,
               std::vector<uint8_t> &have) {
    Expected(maxval, 255, want);
    const SampleScaler scale(maxval, 255);
    for (VectorSet set : SetsToCheck()) {
        Unlike(have, want.data(), kSamples);
        ScaleWideRun(bigEndian.data(), have.data(), kSamples, scale, set);
        Same(What("two-byte run", set), maxval, 255, have.data(), want.data(), kSamples);
        // Runs shorter than one vector of each set (and than two halves of one), one vector and a
        // half, and runs that end where a step of four vectors ends and between such steps.
        for (uint32_t count : {7u, 9u, 15u, 31u, 48u, 160u, 200u}) {
            const uint32_t start = maxval - count;
            const uint8_t untouched = 0x5A;
            Unlike(have, want.data() + start, count);
            have[count] = untouched;
            ScaleWideRun(bigEndian.data() + 2 * start, have.data(), count, scale, set);
            Same(What("short two-byte run", set), maxval, 255, have.data(), want.data() + start, count);
            Same(What("byte after a short two-byte run", set), maxval, 255, have.data() + count, &untouched, 1);
        }
    }
    for (uint32_t x = 0; x < kSamples; ++x) have[x] = static_cast<uint8_t>(scale(x));
    Same("per-sample scaling", maxval, 255, have.data(), want.data(), kSamples);
    CheckNumbers(maxval, 255, scale, want, have);
}

// One-byte samples: maxval 1 to 255, delivered with every depth that maxval can have (8 bits for
// colour always, 4 or 1 for grey up to 15). The scalar form takes any 16-bit sample.
void CheckByte(uint32_t maxval, const std::vector<uint8_t> &bytes, std::vector<uint8_t> &want,
               std::vector<uint8_t> &have) {
    const uint32_t greyMax = KtOutputMaxOf(KtGreyDepth(maxval));
    for (uint32_t outputMax : {255u, greyMax}) {
        Expected(maxval, outputMax, want);
        const SampleScaler scale(maxval, outputMax);
        for (uint32_t x = 0; x < kSamples; ++x) have[x] = static_cast<uint8_t>(scale(x));
        Same("per-sample scaling", maxval, outputMax, have.data(), want.data(), kSamples);
        CheckNumbers(maxval, outputMax, scale, want, have);
        // Each byte value once, at every offset of a vector, with a tail the vectors leave over.
        constexpr uint32_t kRun = 256 + 7;
        std::vector<uint8_t> wantRun(kRun);
        for (uint32_t offset = 0; offset < 16; ++offset) {
            for (uint32_t i = 0; i < kRun; ++i) wantRun[i] = want[bytes[offset + i]];
            for (VectorSet set : SetsToCheck()) {
                Unlike(have, wantRun.data(), kRun);
                ScaleByteRun(bytes.data() + offset, have.data(), kRun, scale, set);
                Same(What("one-byte run", set), maxval, outputMax, have.data(), wantRun.data(), kRun);
                Unlike(have, wantRun.data(), 31);
                ScaleByteRun(bytes.data() + offset, have.data(), 31, scale, set);
                Same(What("short one-byte run", set), maxval, outputMax, have.data(), wantRun.data(), 31);
            }
        }
        // Runs of one vector and a half, and runs that end where a step of four vectors ends and
        // between such steps; the byte after each stays as it was.
        for (uint32_t i = 0; i < kRun; ++i) wantRun[i] = want[bytes[3 + i]];
        for (uint32_t count : {48u, 160u, 161u, 200u}) {
            for (VectorSet set : SetsToCheck()) {
                const uint8_t untouched = 0x5A;
                Unlike(have, wantRun.data(), count);
                have[count] = untouched;
                ScaleByteRun(bytes.data() + 3, have.data(), count, scale, set);
                Same(What("one-byte run of some vectors", set), maxval, outputMax, have.data(), wantRun.data(), count);
                Same(What("byte after a one-byte run", set), maxval, outputMax, have.data() + count, &untouched, 1);
            }
        }
        if (outputMax == 15) {
            // Pairs of every byte value with every other (the pairs (a, b) for all a, b).
            std::vector<uint8_t> in, packed(257), wantPacked(256);
            for (uint32_t a = 0; a < 256; ++a) {
                in.clear();
                for (uint32_t b = 0; b < 256; ++b) {
                    in.push_back(static_cast<uint8_t>(a));
                    in.push_back(static_cast<uint8_t>(b));
                    wantPacked[b] = static_cast<uint8_t>(want[a] << 4 | want[b]);
                }
                for (VectorSet set : SetsToCheck()) {
                    Unlike(packed, wantPacked.data(), 256);
                    PackNibbleRun(in.data(), packed.data(), 256, scale, set);
                    Same(What("4-bit run", set), maxval, outputMax, packed.data(), wantPacked.data(), 256);
                    // Runs shorter than a vector, of one vector and a half, and ending where a
                    // step of four vectors ends and between such steps; the byte after each stays.
                    for (uint32_t count : {7u, 8u, 13u, 31u, 48u, 160u, 200u}) {
                        const uint32_t start = 256 - count;
                        const uint8_t untouched = 0x5A;
                        Unlike(packed, wantPacked.data() + start, count);
                        packed[count] = untouched;
                        PackNibbleRun(in.data() + 2 * start, packed.data(), count, scale, set);
                        Same(What("short 4-bit run", set), maxval, outputMax, packed.data(), wantPacked.data() + start,
                             count);
                        Same(What("byte after a short 4-bit run", set), maxval, outputMax, packed.data() + count,
                             &untouched, 1);
                    }
                }
            }
        }
    }
}

// 1-bit rows: every byte value in every position of a group of eight.
void CheckBits() {
    std::vector<uint8_t> in(8 * 256 * 8), have(256 * 8), want(256 * 8);
    for (uint32_t position = 0; position < 8; ++position) {
        for (uint32_t value = 0; value < 256; ++value) {
            const uint32_t group = position * 256 + value;
            for (uint32_t i = 0; i < 8; ++i)
                in[8 * group + i] = static_cast<uint8_t>(i == position ? value : (group + i) % 3);
            uint32_t bits = 0;
            for (uint32_t i = 0; i < 8; ++i) bits = bits << 1 | (in[8 * group + i] != 0 ? 1u : 0u);
            want[group] = static_cast<uint8_t>(bits);
        }
    }
    for (VectorSet set : SetsToCheck()) {
        PackBitRun(in.data(), have.data(), 256 * 8, set);
        Same(What("1-bit run", set), 1, 1, have.data(), want.data(), 256 * 8);
    }
}

// Whether a sampled run checks maxval: every one-byte maxval, and of the two-byte ones each STEP-th
// from the first, the last, and those at and next to a power of two.
bool Checked(uint32_t maxval, uint32_t first, uint32_t last, uint32_t step) {
    if (maxval <= 255 || maxval == last || (maxval - first) % step == 0) return true;
    for (uint32_t near : {maxval - 1, maxval, maxval + 1}) {
        if ((near & (near - 1)) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: ktpnm_scaling_exactness FIRST_MAXVAL LAST_MAXVAL [STEP]\n");
        return 2;
    }
    const auto first = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto last = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto step = argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1u;
    if (first < 1 || last > 65535 || first > last || step < 1) {
        std::fprintf(stderr, "ktpnm_scaling_exactness: maxvals are 1 to 65535, the step at least 1\n");
        return 2;
    }
    std::vector<uint8_t> bigEndian(2 * kSamples), bytes(16 + 256 + 7), want(kSamples), have(kSamples);
    for (uint32_t x = 0; x < kSamples; ++x) {
        bigEndian[2 * x] = static_cast<uint8_t>(x >> 8);
        bigEndian[2 * x + 1] = static_cast<uint8_t>(x);
    }
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    if (first == 1) CheckBits();
    const bool bitsFailed = failures > 0;
    uint32_t passed = 0, failed = 0;
    for (uint32_t maxval = first; maxval <= last; ++maxval) {
        if (!Checked(maxval, first, last, step)) continue;
        const int before = failures;
        if (maxval > 255) {
            CheckWide(maxval, bigEndian, want, have);
        } else {
            CheckByte(maxval, bytes, want, have);
        }
        ++(failures == before ? passed : failed);
    }
    std::printf("maxvals %u to %u, step %u: %u passed, %u failed%s\n", first, last, step, passed, failed,
                bitsFailed ? "; the 1-bit runs failed" : "");
    return failures == 0 ? 0 : 1;
}
