// The plain tokenizer's instruction sets against each other. The row routine tests compare the
// processor's widest set with the per-pixel path; here every set the processor has must take the
// same numbers and bits from the same buffered bytes and stop at the same byte, so the scalar and
// SSE2 twins are held to the same reading on a machine that runs AVX2.
#include <gtest/gtest.h>

#include <algorithm>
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

// A separator after a number, drawn with the odds `weight` in the sum of the weights.
struct Separator {
    int weight;
    const char *text;
};

const char *DrawSeparator(std::mt19937 &rng, std::initializer_list<Separator> separators) {
    int total = 0;
    for (const Separator &s : separators) total += s.weight;
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng);
    for (const Separator &s : separators) {
        if (r < s.weight) return s.text;
        r -= s.weight;
    }
    return " ";
}

// Numbers of `digitsOf(roll)` digits for rolls of 0 to 999, the first digit not 0 unless
// `leadingZeros`, each followed by a drawn separator, nearly filling a buffer.
template <typename Digits>
std::string NumberText(std::mt19937 &rng, Digits digitsOf, bool leadingZeros,
                       std::initializer_list<Separator> separators) {
    std::string text;
    std::uniform_int_distribution<int> roll(0, 999);
    while (text.size() < KT_LOCAL_BUFFER_SIZE - 80) {
        const int digits = digitsOf(roll(rng));
        for (int i = 0; i < digits; ++i) {
            text += static_cast<char>(i == 0 && !leadingZeros ? '1' + rng() % 9 : '0' + rng() % 10);
        }
        text += DrawSeparator(rng, separators);
    }
    return text;
}

// Plain text of the kinds the windows take whole and the kinds they must leave to the byte loop:
// short and long numbers, single and repeated whitespace, line ends, comments, bytes that are no
// digit, and packed one-character samples.
std::string PlainText(std::mt19937 &rng, bool characters) {
    if (!characters) {
        return NumberText(rng, [](int r) { return r < 800   ? 1 + r % 3
                                                  : r < 920 ? 4 + r % 5
                                                            : 9 + r % 3; }, true,
                          {{80, " "}, {10, "\n"}, {4, "  "}, {2, "\r\n"}, {2, "a "}, {2, "#c\n"}});
    }
    std::string text;
    std::uniform_int_distribution<int> roll(0, 99);
    while (text.size() < KT_LOCAL_BUFFER_SIZE - 80) {
        const int r = roll(rng);
        text += r < 45 ? '0' : r < 90 ? '1' : r < 95 ? '\n' : r < 97 ? ' ' : r < 98 ? 'x' : '#';
        if (text.back() == '#') text += " note\n";
    }
    return text;
}

// Plain text as the common writers write it, numbers of one to at most five digits (the most
// drawn per text) and single spaces, with now and then what the windows must stop at or pass
// over: a line end, a double space, CR LF, a tab, a comment, a byte that is no digit, a number of
// six or more digits; some texts have leading zeros.
std::string WriterText(std::mt19937 &rng) {
    const int longest = 1 + static_cast<int>(rng() % 5);
    return NumberText(rng, [longest](int r) { return r < 990 ? 1 + r % longest : 6 + r % 4; }, rng() % 4 == 0,
                      {{900, " "}, {50, "\n"}, {15, "  "}, {10, "\r\n"}, {10, "\t"}, {7, " #c\n"}, {8, "x "}});
}

// Calls check(trial, text, consumed, wanted) for 300 texts, each with a few bytes already taken
// (so that a window may start where no byte before it lies in the buffer), and every wanted count.
template <typename Make, typename Check>
void ForEachText(uint32_t seed, Make make, std::initializer_list<uint32_t> wanteds, Check check) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string text = make(rng);
        const auto consumed = static_cast<uint32_t>(rng() % 9);
        for (uint32_t wanted : wanteds) check(trial, text, consumed, wanted);
    }
}

template <typename Check>
void ForEachTrial(uint32_t seed, bool characters, std::initializer_list<uint32_t> wanteds, Check check) {
    ForEachText(
        seed, [characters](std::mt19937 &rng) { return PlainText(rng, characters); }, wanteds, check);
}

// Every set, expecting samples of any size, must take what the scalar loop takes from `text`, and
// leave the file where it does.
void ExpectSameNumbers(int trial, const std::string &text, uint32_t consumed, uint32_t wanted) {
    std::vector<uint32_t> want(wanted), have(wanted);
    LocalFile reference = Holding(text, consumed);
    const uint32_t wantCount = ktpnm::TakeBufferedNumbers(&reference, want.data(), wanted, 255, VectorSet::kScalar);
    for (uint32_t expectedMax : {1u, 255u, 999u, 1000u, 65535u, 4000000000u}) {
        for (VectorSet set : Sets()) {
            LocalFile local = Holding(text, consumed);
            const uint32_t count = ktpnm::TakeBufferedNumbers(&local, have.data(), wanted, expectedMax, set);
            ASSERT_EQ(count, wantCount) << "trial " << trial << " set " << static_cast<int>(set) << " expecting "
                                        << expectedMax;
            ASSERT_EQ(std::vector<uint32_t>(have.begin(), have.begin() + count),
                      std::vector<uint32_t>(want.begin(), want.begin() + count))
                << "trial " << trial << " expecting " << expectedMax;
            ASSERT_EQ(local.count, reference.count) << "trial " << trial << " expecting " << expectedMax;
        }
    }
    // As one-byte samples: the same numbers, 255 for any above it.
    std::vector<uint8_t> small(wanted);
    for (VectorSet set : Sets()) {
        LocalFile local = Holding(text, consumed);
        const uint32_t count = ktpnm::TakeBufferedSmallNumbers(&local, small.data(), wanted, set);
        ASSERT_EQ(count, wantCount) << "trial " << trial << " set " << static_cast<int>(set);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(small[i], std::min<uint32_t>(want[i], 255)) << "trial " << trial << " number " << i;
        }
        ASSERT_EQ(local.count, reference.count) << "trial " << trial;
    }
}

TEST(PlainTokens, EveryInstructionSetTakesTheSameNumbers) {
    ForEachTrial(20, false, {1u, 7u, 16u, 17u, 100u, 256u}, ExpectSameNumbers);
}

// Long stretches of whole windows, with numbers across window ends, and every way for a run of
// windows to stop: at a byte it may not take, at the end of the buffer, after the wanted count.
TEST(PlainTokens, EveryInstructionSetTakesTheSameNumbersFromWriterText) {
    ForEachText(22, WriterText, {1u, 5u, 16u, 19u, 20u, 23u, 24u, 25u, 40u, 100u, 256u, 700u}, ExpectSameNumbers);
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
                         ASSERT_TRUE(KtIsWhitespace(*p)) << "trial " << trial;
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
