// Round trip: random images of every variant and many maxvals, written by the test writer, read
// back through the host sequence however the host feeds the bytes, and compared with the rows the
// oracle computes from the samples.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

using namespace std::string_literals;
using Rows = std::vector<std::vector<uint8_t>>;

// Names the first row that differs, so that a failure in a large image reads by itself.
::testing::AssertionResult SameRows(const Rows &have, const Rows &want) {
    for (size_t y = 0; y < have.size() && y < want.size(); ++y) {
        if (have[y] != want[y]) {
            return ::testing::AssertionFailure()
                   << "row " << y << "\n  have " << Hex(have[y]) << "\n  want " << Hex(want[y]);
        }
    }
    if (have.size() != want.size()) {
        return ::testing::AssertionFailure() << "have " << have.size() << " rows, want " << want.size();
    }
    return ::testing::AssertionSuccess();
}

// ---- The writer and the oracle, against rows worked out by hand ---------------------------------

struct OracleCase {
    const char *name;
    PnmImage image;
    PnmWriteOptions options;
    std::string wantFile;
    Rows wantRows;
    friend void PrintTo(const OracleCase &c, std::ostream *os) { *os << c.name; }
};

PnmImage Image(int type, uint32_t width, uint32_t height, uint32_t maxval, std::vector<uint32_t> samples) {
    PnmImage image;
    image.type = type;
    image.width = width;
    image.height = height;
    image.maxval = maxval;
    image.samples = std::move(samples);
    return image;
}

// Default options with one change, such as [](PnmWriteOptions &o) { o.finalNewline = false; }.
template <typename Change>
PnmWriteOptions OptionsWith(Change change) {
    PnmWriteOptions options;
    change(options);
    return options;
}

const PnmWriteOptions kDefaults;
const PnmWriteOptions kHeaderComments = OptionsWith([](PnmWriteOptions &o) { o.headerComments = true; });
const PnmWriteOptions kRowsOnOwnLines = OptionsWith([](PnmWriteOptions &o) { o.rowsOnOwnLines = true; });
const PnmWriteOptions kNoFinalNewline = OptionsWith([](PnmWriteOptions &o) { o.finalNewline = false; });
const PnmWriteOptions kLinesOf8 = OptionsWith([](PnmWriteOptions &o) { o.lineWidth = 8; });
const PnmWriteOptions kLinesOf4NoSeparators = OptionsWith([](PnmWriteOptions &o) {
    o.lineWidth = 4;
    o.pbmSeparators = false;
});

const std::vector<uint32_t> kPbm10x2{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0};

class WriterAndOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(WriterAndOracle, AgreeWithHandWorkedFiles) {
    const OracleCase &c = GetParam();
    EXPECT_EQ(WritePnm(c.image, c.options), c.wantFile);
    EXPECT_TRUE(SameRows(ExpectedRows(c.image), c.wantRows));
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, WriterAndOracle,
    ::testing::Values(
        OracleCase{"PlainPgmDepth4", Image(2, 3, 1, 3, {0, 1, 3}), kDefaults, "P2\n3 1\n3\n0 1 3\n", {{0x05, 0xF0}}},
        OracleCase{"PlainPgmClamped", Image(2, 3, 1, 3, {3, 7, 0}), kDefaults, "P2\n3 1\n3\n3 7 0\n", {{0xFF, 0x00}}},
        OracleCase{"HeaderComments",
                   Image(5, 1, 1, 255, {200}),
                   kHeaderComments,
                   "P5\n# written by the test writer\n1 1\n# written by the test writer\n255\n\xC8",
                   {{200}}},
        OracleCase{"PlainPgmWrapped",
                   Image(2, 4, 1, 255, {100, 200, 7, 255}),
                   kLinesOf8,
                   "P2\n4 1\n255\n100 200\n7 255\n",
                   {{100, 200, 7, 255}}},
        OracleCase{"PlainPgmRowsOnOwnLines",
                   Image(2, 2, 2, 255, {1, 2, 3, 4}),
                   kRowsOnOwnLines,
                   "P2\n2 2\n255\n1 2\n3 4\n",
                   {{1, 2}, {3, 4}}},
        OracleCase{"PlainPgmWithoutFinalNewline", Image(2, 1, 1, 255, {9}), kNoFinalNewline, "P2\n1 1\n255\n9", {{9}}},
        OracleCase{"PlainPgmDepth1",
                   Image(2, 9, 1, 1, {1, 0, 1, 1, 0, 0, 1, 0, 1}),
                   kDefaults,
                   "P2\n9 1\n1\n1 0 1 1 0 0 1 0 1\n",
                   {{0xB2, 0x80}}},
        OracleCase{"PlainPbmWrappedWithoutSeparators",
                   Image(1, 10, 2, 1, kPbm10x2),
                   kLinesOf4NoSeparators,
                   "P1\n10 2\n1010\n0101\n11\n0011\n1100\n10\n",
                   {{0xA5, 0xC0}, {0x3C, 0x80}}},
        OracleCase{"PlainPbmWithSeparators", Image(1, 3, 1, 1, {1, 1, 0}), kDefaults, "P1\n3 1\n1 1 0\n", {{0xC0}}},
        OracleCase{"RawPbm",
                   Image(4, 10, 2, 1, kPbm10x2),
                   kDefaults,
                   "P4\n10 2\n\xA5\xC0\x3C\x80",
                   {{0xA5, 0xC0}, {0x3C, 0x80}}},
        OracleCase{"RawPgm16Bit",
                   Image(5, 2, 1, 1000, {65290, 500}),
                   kDefaults,
                   "P5\n2 1\n1000\n\xFF\x0A\x01\xF4",
                   {{255, 127}}},
        OracleCase{
            "PlainPpm", Image(3, 1, 1, 100, {100, 50, 0}), kDefaults, "P3\n1 1\n100\n100 50 0\n", {{255, 127, 0}}},
        OracleCase{
            "RawPpmMaxval15", Image(6, 1, 1, 15, {15, 7, 1}), kDefaults, "P6\n1 1\n15\n\x0F\x07\x01", {{255, 119, 17}}},
        OracleCase{"RawPpm16Bit",
                   Image(6, 1, 1, 65535, {65535, 32768, 255}),
                   kDefaults,
                   "P6\n1 1\n65535\n\xFF\xFF\x80\x00\x00\xFF"s,
                   {{255, 127, 0}}}),
    CaseName());

// ---- Random images ------------------------------------------------------------------------------

struct RoundTripCase {
    std::string name;
    int type;
    uint32_t maxval;
    uint32_t width;
    uint32_t height;
    PnmWriteOptions options;
    bool aboveMaxval;  // some samples exceed maxval and must come out clamped
    uint32_t seed;     // the samples' own seed
    friend void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }
};

bool IsPbm(int type) { return type == 1 || type == 4; }
bool IsPlain(int type) { return type <= 3; }

// The largest sample a file of this kind can carry: text holds any 32-bit number, except that a
// one-character sample (plain PBM, plain PGM of depth 1) is one digit; raw samples fill their bytes.
uint32_t LargestWritableSample(const PnmImage &image) {
    if (IsPlain(image.type)) return DeliveredDepth(image) == 1 && image.channels() == 1 ? 9 : UINT32_MAX;
    return image.maxval > 255 ? 65535 : 255;
}

// Replaces about a quarter of the samples with values above maxval, half of them just above.
void PutSamplesAboveMaxval(PnmImage &image, std::mt19937 &rng) {
    const uint32_t maxval = image.effectiveMaxval();
    const uint32_t largest = LargestWritableSample(image);
    if (largest <= maxval) return;
    const uint32_t nearLimit = maxval + 1 + (largest - maxval - 1) / 64;
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<uint32_t> near(maxval + 1, nearLimit);
    std::uniform_int_distribution<uint32_t> far(maxval + 1, largest);
    for (uint32_t &sample : image.samples) {
        int roll = pick(rng);
        if (roll == 0) sample = near(rng);
        if (roll == 1) sample = far(rng);
    }
}

std::vector<RoundTripCase> MakeCases() {
    std::mt19937 rng(20240611);
    auto pick = [&rng](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng); };
    const uint32_t kMaxvals[] = {1, 2, 3, 15, 16, 100, 255, 256, 1000, 65535};
    std::vector<RoundTripCase> cases;
    for (int type = 1; type <= 6; ++type) {
        for (uint32_t maxval : kMaxvals) {
            if (IsPbm(type) && maxval != 1) continue;
            // One pixel, a narrow row, a row just past a multiple of 8, any small size, and one large
            // enough that its file spans several 2048-byte buffers. PBM, with one maxval, gets each twice.
            const int rounds = IsPbm(type) ? 2 : 1;
            for (int round = 0; round < rounds; ++round) {
                const std::pair<uint32_t, uint32_t> shapes[] = {
                    {1, 1},
                    {pick(2, 7), pick(1, 4)},
                    {8 * pick(1, 6) + pick(1, 7), pick(2, 6)},
                    {pick(1, 80), pick(1, 10)},
                    {pick(120, 260), pick(8, 16)},
                };
                for (const auto &[width, height] : shapes) {
                    RoundTripCase c;
                    c.type = type;
                    c.maxval = maxval;
                    c.width = width;
                    c.height = height;
                    c.options.headerComments = pick(0, 1) == 1;
                    c.options.lineWidth = pick(0, 2) == 0 ? pick(1, 20) : 70;
                    c.options.pbmSeparators = pick(0, 1) == 1;
                    c.options.rowsOnOwnLines = pick(0, 1) == 1;
                    c.options.finalNewline = pick(0, 2) != 0;
                    c.aboveMaxval = !IsPbm(type) && pick(0, 2) != 0;
                    c.seed = static_cast<uint32_t>(rng());
                    c.name = "N" + std::to_string(cases.size()) + "_P" + std::to_string(type) + "_maxval" +
                             std::to_string(IsPbm(type) ? 1 : maxval) + "_" + std::to_string(width) + "x" +
                             std::to_string(height) + (c.aboveMaxval ? "_clamped" : "");
                    cases.push_back(c);
                }
            }
        }
    }
    return cases;
}

PnmImage ImageOf(const RoundTripCase &c) {
    std::mt19937 rng(c.seed);
    PnmImage image = RandomImage(rng, c.type, c.width, c.height, c.maxval);
    if (c.aboveMaxval) PutSamplesAboveMaxval(image, rng);
    return image;
}

// How the host hands the file to the filter.
struct Feeding {
    const char *name;
    uint32_t bytesPerRead;  // 0: a full buffer per read
    bool stopAfterEveryRow;
};

const Feeding kFeedings[] = {
    {"full buffers", 0, false},
    {"1 byte per read", 1, false},
    {"2 bytes per read", 2, false},
    {"3 bytes per read", 3, false},
    {"7 bytes per read", 7, false},
    {"stop after every row", 0, true},
    {"stop after every row, 3 bytes per read", 3, true},
};

// Opens the file, announces the section and reads it to the end the way `feeding` says; returns the
// delivered rows. With stops, each read call must deliver exactly one row, and the end notice
// comes on the call after the last row.
void ReadBack(const std::string &file, int type, uint32_t height, const Feeding &feeding, Rows &rows) {
    TestInstance session(file);
    if (feeding.bytesPerRead != 0) session.file.setBytesPerRead(feeding.bytesPerRead);
    if (feeding.stopAfterEveryRow) session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(IdentifierForVariant(type)), 0);
    ASSERT_EQ(session.section(), 0);
    if (feeding.stopAfterEveryRow) {
        for (uint32_t row = 0; row < height; ++row) {
            ASSERT_EQ(session.read(), 0) << "read call " << row;
            ASSERT_EQ(session.so.countOf(SoCall::PutRow), row + 1u) << "read call " << row;
            ASSERT_EQ(session.so.countNotify(KT_NOTIFY_END), 0u) << "read call " << row;
        }
    }
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_ROW_DONE), height);
    EXPECT_TRUE(session.so.errorCodes().empty());
    rows = session.so.rows();
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryFeedingDeliversTheWrittenImage) {
    const RoundTripCase &c = GetParam();
    const PnmImage image = ImageOf(c);
    const std::string file = WritePnm(image, c.options);
    const Rows want = ExpectedRows(image);
    ASSERT_EQ(want.size(), c.height);
    for (const Feeding &feeding : kFeedings) {
        SCOPED_TRACE(feeding.name);
        Rows have;
        ReadBack(file, c.type, c.height, feeding, have);
        EXPECT_TRUE(SameRows(have, want));
    }
}

INSTANTIATE_TEST_SUITE_P(Random, RoundTrip, ::testing::ValuesIn(MakeCases()), CaseName());

}  // namespace
}  // namespace kttest
