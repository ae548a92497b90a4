// The plain tokenizer's instruction sets against each other. The row routine tests compare the
// processor's widest set with the per-pixel path; here every set the processor has must take the
// same numbers and bits from the same buffered bytes and stop at the same byte, so the scalar and
// SSE2 twins are held to the same reading on a machine that runs AVX2.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "input/local_file.h"
#include "pnm/plain_tokens.h"

namespace {

using ktpnm::BestVectorSet;
using ktpnm::VectorSet;

std::vector<VectorSet> Sets() {
    std::vector<VectorSet> sets{VectorSet::kScalar};
    for (VectorSet set : {VectorSet::kSse2, VectorSet::kAvx2}) {
        if (set <= BestVectorSet()) sets.push_back(set);
    }
    return sets;
}

// A local file whose buffer holds `bytes` with `consumed` of them already taken, as after a refill
// and that many fetches.
LocalFile Holding(const std::string &bytes, uint32_t consumed) {
    LocalFile local;
    std::memset(&local, 0, sizeof local);
    std::memcpy(local.buffer, bytes.data(), bytes.size());
    local.fill = static_cast<uint32_t>(bytes.size());
    local.count = static_cast<int16_t>(bytes.size() - consumed);
    local.next = local.buffer + consumed;
    return local;
}

// Plain text of the kinds the windows take whole and the kinds they must leave to the byte loop:
// short and long numbers, single and repeated whitespace, line ends, comments, bytes that are no
// digit, and packed one-character samples.
std::string PlainText(std::mt19937 &rng, bool characters) {
    std::string text;
    std::uniform_int_distribution<int> roll(0, 99);
    while (text.size() < KT_LOCAL_BUFFER_SIZE - 80) {
        const int r = roll(rng);
        if (characters) {
            text += r < 45 ? '0' : r < 90 ? '1' : r < 95 ? '\n' : r < 97 ? ' ' : r < 98 ? 'x' : '#';
            if (text.back() == '#') text += " note\n";
            continue;
        }
        const int digits = r < 80 ? 1 + r % 3 : r < 92 ? 4 + r % 5 : 9 + r % 3;
        for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + rng() % 10);
        const int after = roll(rng);
        text += after < 80   ? " "
                : after < 90 ? "\n"
                : after < 94 ? "  "
                : after < 96 ? "\r\n"
                : after < 98 ? "a "
                             : "#c\n";
    }
    return text;
}

// Calls check(trial, text, consumed, wanted) for 300 texts, each with a few bytes already taken
// (so that a window may start where no byte before it lies in the buffer), and every wanted count.
template <typename Check>
void ForEachTrial(uint32_t seed, bool characters, std::initializer_list<uint32_t> wanteds, Check check) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string text = PlainText(rng, characters);
        const auto consumed = static_cast<uint32_t>(rng() % 9);
        for (uint32_t wanted : wanteds) check(trial, text, consumed, wanted);
    }
}

TEST(PlainTokens, EveryInstructionSetTakesTheSameNumbers) {
    ForEachTrial(20, false, {1u, 7u, 16u, 17u, 100u, 256u},
                 [](int trial, const std::string &text, uint32_t consumed, uint32_t wanted) {
                     std::vector<uint32_t> want(256), have(256);
                     LocalFile reference = Holding(text, consumed);
                     const uint32_t wantCount =
                         ktpnm::TakeBufferedNumbers(&reference, want.data(), wanted, VectorSet::kScalar);
                     for (VectorSet set : Sets()) {
                         LocalFile local = Holding(text, consumed);
                         const uint32_t count = ktpnm::TakeBufferedNumbers(&local, have.data(), wanted, set);
                         ASSERT_EQ(count, wantCount) << "trial " << trial << " set " << static_cast<int>(set);
                         ASSERT_EQ(std::vector<uint32_t>(have.begin(), have.begin() + count),
                                   std::vector<uint32_t>(want.begin(), want.begin() + count))
                             << "trial " << trial;
                         ASSERT_EQ(local.count, reference.count) << "trial " << trial;
                     }
                 });
}

TEST(PlainTokens, EveryInstructionSetTakesTheSameBits) {
    ForEachTrial(21, true, {1u, 31u, 33u, 100u, 1000u, 5000u},
                 [](int trial, const std::string &text, uint32_t consumed, uint32_t wanted) {
                     std::vector<uint8_t> want(KT_LOCAL_BUFFER_SIZE), have(KT_LOCAL_BUFFER_SIZE);
                     uint32_t wantTail = 0, wantTailCount = 0;
                     LocalFile reference = Holding(text, consumed);
                     const uint32_t wantCount = ktpnm::TakeBufferedBits(&reference, want.data(), wanted, &wantTail,
                                                                        &wantTailCount, BestVectorSet());
                     // The bits are those of the characters the byte loop takes from the same bytes.
                     LocalFile characters = Holding(text, consumed);
                     std::vector<uint8_t> samples(5000);
                     ASSERT_EQ(ktpnm::TakeBufferedCharacters(&characters, samples.data(), wantCount), wantCount);
                     for (uint32_t i = 0; i < wantCount; ++i) {
                         const uint32_t bit = i < wantCount - wantTailCount ? want[i / 8] >> (7 - i % 8) & 1
                                                                            : wantTail >> (wantCount - 1 - i) & 1;
                         ASSERT_EQ(bit, samples[i] != 0 ? 1u : 0u) << "trial " << trial << " sample " << i;
                     }
                     // Beyond the last sample the windows take only whitespace, which the byte loop takes
                     // before the next sample.
                     ASSERT_LE(reference.count, characters.count);
                     for (const uint8_t *p = characters.next; p < reference.next; ++p) {
                         ASSERT_TRUE(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') << "trial " << trial;
                     }
                     for (VectorSet set : Sets()) {
                         if (set == VectorSet::kScalar) continue;  // takes no windows: the byte loop is its twin
                         LocalFile local = Holding(text, consumed);
                         uint32_t tail = 0, tailCount = 0;
                         const uint32_t count =
                             ktpnm::TakeBufferedBits(&local, have.data(), wanted, &tail, &tailCount, set);
                         ASSERT_EQ(count, wantCount) << "trial " << trial;
                         ASSERT_EQ(tailCount, wantTailCount);
                         ASSERT_EQ(tail, wantTail);
                         ASSERT_EQ(0, std::memcmp(have.data(), want.data(), (count - tailCount) / 8));
                         ASSERT_EQ(local.count, reference.count);
                     }
                 });
}

}  // namespace
