// Pixels, their scaling and the packed rows, in all six variants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/named_case.h"
#include "support/step_instance.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

using namespace std::string_literals;
using Rows = std::vector<std::vector<uint8_t>>;

// Puts the first sample in the lowest byte, the order in which dwGetPixel returns a colour pixel.
// Colour(255, 127, 0) is 0xFF | 0x7F00, or 0x7FFF.
constexpr uint32_t Colour(uint32_t first, uint32_t second, uint32_t third) { return first | second << 8 | third << 16; }

// ---- dwGetPixel after an open -------------------------------------------------------------------

struct PixelCase {
    const char *name;
    std::string file;
    // The expected pixels in file order. The length also sets how many pixels a test reads, so it
    // must not exceed what the file holds in full.
    std::vector<uint32_t> want;
    // As a friend defined inside the structure it is found through the argument's type alone,
    // which is how GoogleTest looks for it; failures then print the case name.
    friend void PrintTo(const PixelCase &c, std::ostream *os) { *os << c.name; }
};

class PixelStep : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelStep, ReadsAndScalesOnePixelAtATime) {
    const PixelCase &c = GetParam();
    TestInstance session(c.file);
    // The second character of the file is the variant digit, so "P4" gives 4 and selects the
    // matching identifier. Every case must therefore start with "P" and a digit.
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), 0);
    std::vector<uint32_t> have;
    // Each call moves on through the file, so the pixels have to be fetched one by one in order.
    for (size_t i = 0; i < c.want.size(); ++i) have.push_back(dwGetPixel(session.proc));
    EXPECT_EQ(have, c.want);
    // Taking the very last pixel must not set the flag, even in the raw cases where the data ends
    // right after it.
    EXPECT_EQ(session.proc->stop, 0u);
}

// Grey with maxval 3 is scaled to 15, so sample 1 gives 1 * 15 / 3 = 5, and 7 is cut to maxval
// first and gives 15. Colour is scaled to 255: 50 of 100 is 127.5 and becomes 127. In the 16-bit
// colour case 0x8000 gives 127 and 0x00FF just under 1, so 0. The bits of 0xA5 come out from the
// highest down.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, PixelStep,
    ::testing::Values(PixelCase{"PlainPbmWithoutSeparators", "P1 4 1\n0110\n", {0, 1, 1, 0}},
                      PixelCase{"PlainPbmWithSeparators", "P1 4 1\n0 1\n1 0\n", {0, 1, 1, 0}},
                      PixelCase{"PlainPgmMaxval3", "P2 3 1 3\n0 1 3\n", {0, 5, 15}},
                      PixelCase{"PlainPgmClampsAboveMaxval", "P2 3 1 3\n3 7 0\n", {15, 15, 0}},
                      PixelCase{"PlainPpm", "P3 1 1 100\n100 50 0\n", {Colour(255, 127, 0)}},
                      PixelCase{"RawPbmTakesBitsFromTheTop", "P4 8 1\n\xA5", {1, 0, 1, 0, 0, 1, 0, 1}},
                      PixelCase{"RawPgmClampsAboveMaxval", "P5 2 1 100\n\xC8\x64", {255, 255}},
                      PixelCase{"RawPgmTwoBytesAbove255", "P5 1 1 1000\n\xFF\x0A", {255}},
                      PixelCase{"RawPpm", "P6 1 1 100\n\x64\x32\x00"s, {Colour(255, 127, 0)}},
                      PixelCase{"RawPpm16Bit", "P6 1 1 65535\n\xFF\xFF\x80\x00\x00\xFF"s, {Colour(255, 127, 0)}}),
    CaseName());

// The file is not opened here and no type is set, so the pixel routine is called without a known
// variant. It must return 0, leave the stop flag alone and not touch the host file, although a
// data byte is there.
TEST(PixelStep, UnknownTypeGivesZeroWithoutReading) {
    StepInstance step("P5 1 1 255 \x7F");
    EXPECT_EQ(dwGetPixel(step.proc), 0u);
    EXPECT_EQ(step.proc->stop, 0u);
    EXPECT_TRUE(step.file.calls().empty());
}

// A pixel that the file does not hold in full sets the stop flag.
class PixelAtEndOfData : public ::testing::TestWithParam<PixelCase> {};

// The wanted list holds only the complete pixels. The flag has to stay 0 after each of them and
// become 1 on the one call after them, so neither an early nor a missing stop passes.
TEST_P(PixelAtEndOfData, SetsTheStopFlag) {
    const PixelCase &c = GetParam();
    TestInstance session(c.file);
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), 0);
    for (size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_EQ(dwGetPixel(session.proc), c.want[i]) << "pixel " << i;
        EXPECT_EQ(session.proc->stop, 0u) << "pixel " << i;
    }
    // The returned value is ignored: for an incomplete pixel this test relies only on the flag.
    dwGetPixel(session.proc);
    EXPECT_EQ(session.proc->stop, 1u);
}

// The colour cases have an empty list, because their only pixel lacks its last sample or byte and
// the first call must already set the flag. RawPbm gets 8 pixels from its one byte and needs a
// second byte for the ninth. The 16-bit grey case ends after the high byte of a sample, which does
// not count as a sample.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, PixelAtEndOfData,
    ::testing::Values(PixelCase{"PlainPbm", "P1 2 1\n1", {1}}, PixelCase{"PlainPgm", "P2 2 1 255\n7 ", {7}},
                      PixelCase{"PlainPpmMissingItsLastSample", "P3 1 1 255\n1 2 ", {}},
                      PixelCase{"RawPbm", "P4 9 1\n\xFF", {1, 1, 1, 1, 1, 1, 1, 1}},
                      PixelCase{"RawPgm", "P5 2 1 255\n\x09", {9}},
                      PixelCase{"RawPgm16BitHalfASample", "P5 2 1 65535\n\xFF\xFF\x01", {255}},
                      PixelCase{"RawPpmMissingItsLastByte", "P6 1 1 255\n\x01\x02", {}},
                      PixelCase{"RawPpm16BitMissingItsLastByte", "P6 1 1 1000\n\x03\xE8\x03\xE8\x03", {}}),
    CaseName());

// ---- Packed rows through the host sequence ------------------------------------------------------

struct RowCase {
    const char *name;
    std::string file;
    // One entry per row, already packed and scaled, with the unused bits at the end of a row set
    // to 0.
    Rows want;
    friend void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }
};

class PackedRows : public ::testing::TestWithParam<RowCase> {};

// Runs the whole host sequence and checks more than the bytes: no error is reported, each row has
// its own notice, the end notice comes once, and the stream still closes normally.
TEST_P(PackedRows, AreDeliveredAsLaidOut) {
    const RowCase &c = GetParam();
    TestInstance session(c.file);
    ASSERT_EQ(session.readAll(IdentifierForVariant(c.file[1] - '0')), 0);
    EXPECT_EQ(session.so.rows(), c.want);
    EXPECT_TRUE(session.so.errorCodes().empty());
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_ROW_DONE), c.want.size());
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    EXPECT_EQ(session.close(), 0);
}

// Pixels fill each byte from the top bit, so 0110 becomes 0x60. Width 3 keeps the top three bits:
// 0xBF is 101 and then ones, and comes out as 0xA0. In the grey case with samples 0 0 3 the 3 is
// cut to 1, giving 001 and 0x20. Literals that contain zero bytes need the s suffix, since a plain
// literal would be cut at the first zero.
INSTANTIATE_TEST_SUITE_P(Bilevel, PackedRows,
                         ::testing::Values(
                             // The last 6 bits of each row's second byte are ignored; each row starts on a new byte.
                             RowCase{"RawPbmWidth10", "P4\n10 2\n\xA5\xFF\x3C\x80", {{0xA5, 0xC0}, {0x3C, 0x80}}},
                             RowCase{"RawPbmWidth3", "P4\n3 3\n\xE0\x1F\xBF", {{0xE0}, {0x00}, {0xA0}}},
                             RowCase{"RawPbmWidth1", "P4\n1 3\n\x80\x7F\xFF", {{0x80}, {0x00}, {0x80}}},
                             RowCase{"RawPbmWidth17", "P4\n17 1\n\x12\x34\xFF", {{0x12, 0x34, 0x80}}},
                             RowCase{"PlainPbmWithoutSeparators", "P1\n4 1\n0110\n", {{0x60}}},
                             RowCase{"PlainPbmWithSeparators", "P1\n4 1\n0 1 1 0\n", {{0x60}}},
                             RowCase{"PlainPbmRowsAreNotLines", "P1\n4 2\n011\n01\n001\n", {{0x60}, {0x90}}},
                             RowCase{"PlainPbmSeparatorsInOneRowOnly", "P1\n4 2\n0110\n1 0 0 1\n", {{0x60}, {0x90}}},
                             RowCase{"PlainPbmWidth9", "P1\n9 2\n101010101\n000000001\n", {{0xAA, 0x80}, {0x00, 0x80}}},
                             // Each sample is one character, so "#" straight after a digit starts a comment.
                             RowCase{"PlainPbmHashAfterDigitStartsComment", "P1\n4 1\n01#11\n10\n", {{0x60}}},
                             RowCase{"PlainPgmDepthOneWithoutSeparators", "P2\n9 1\n1\n101100101\n", {{0xB2, 0x80}}},
                             RowCase{
                                 "PlainPgmDepthOneWithSeparators", "P2\n9 1\n1\n1 0 1 1 0 0 1 0 1\n", {{0xB2, 0x80}}},
                             RowCase{"PlainPgmDepthOneClamps", "P2\n3 1\n1\n0 0 3\n", {{0x20}}},
                             RowCase{"RawPgmDepthOne", "P5\n3 1\n1\n\x01\x00\x01"s, {{0xA0}}},
                             // A sample above maxval does not reach into the pixels before it in the byte.
                             RowCase{"RawPgmDepthOneClamps", "P5\n3 1\n1\n\x00\x00\x03"s, {{0x20}}}),
                         CaseName());

// Up to maxval 15 two pixels share a byte, the first in the upper half, so 0, 5, 15 become 0x05
// 0xF0 with the last half left 0. In "5#" the character "#" has code 35 and counts as 35 - 48 =
// -13, so the number is 5 * 10 - 13 = 37. With maxval 1000 the bytes 00 FF are 255, and 255 * 255
// / 1000 is 65 after truncation.
INSTANTIATE_TEST_SUITE_P(
    Grey, PackedRows,
    ::testing::Values(
        RowCase{"PlainPgmMaxval3", "P2\n3 1\n3\n0 1 3\n", {{0x05, 0xF0}}},
        RowCase{"PlainPgmMaxval3Clamps", "P2\n3 1\n3\n3 7 0\n", {{0xFF, 0x00}}},
        RowCase{"PlainPgmMaxval7", "P2\n8 1\n7\n0 1 2 3 4 5 6 7\n", {{0x02, 0x46, 0x8A, 0xCF}}},
        RowCase{"RawPgmMaxval15Width1", "P5\n1 2\n15\n\x0F\x01", {{0xF0}, {0x10}}},
        RowCase{"RawPgmMaxval15Width5", "P5\n5 1\n15\n\x01\x02\x03\x04\x05", {{0x12, 0x34, 0x50}}},
        RowCase{"RawPgmMaxval3ClampsWithoutBleeding", "P5\n2 1\n3\n\x00\x07"s, {{0x0F}}},
        // A "#" directly after digits is part of the number above depth 1.
        RowCase{"PlainPgmHashAfterDigitIsArithmetic", "P2\n2 1\n255\n5# 3\n", {{37, 3}}},
        RowCase{"PlainPgmMaxval1000", "P2\n3 1\n1000\n0 500 1000\n", {{0, 127, 255}}},
        RowCase{"PlainPgmMaxval65535", "P2\n3 1\n65535\n65535 32768 0\n", {{255, 127, 0}}},
        RowCase{"RawPgmMaxval100Clamps", "P5\n2 1\n100\n\xC8\x64", {{0xFF, 0xFF}}},
        RowCase{"RawPgmMaxval1000", "P5\n1 1\n1000\n\xFF\x0A", {{255}}},
        RowCase{"RawPgmMaxval1000InRange", "P5\n2 1\n1000\n\x01\xF4\x03\xE8", {{127, 255}}},
        RowCase{"RawPgmMaxval1000LowByteOnly", "P5\n2 1\n1000\n\x00\xFF\x03\xE8"s, {{65, 255}}},
        RowCase{"RawPgmMaxval256", "P5\n2 1\n256\n\x01\x00\x00\x80"s, {{255, 127}}},
        // The high byte comes first: 0x00FF is 255 of 65535, and 0xFF00 would be 254.
        RowCase{"RawPgm16BitTwoRows", "P5\n2 2\n65535\n\x00\x00\xFF\xFF\x80\x00\x00\xFF"s, {{0, 255}, {127, 0}}}),
    CaseName());

// Colour always takes three bytes per pixel, in the order of the file, even at maxval 1. With
// maxval 15 the sample 7 gives 7 * 255 / 15 = 119. In 16 bits 0x00FA is 250 of 1000 and gives 63,
// and 0xFFFE is one below maxval and gives 254, not 255.
INSTANTIATE_TEST_SUITE_P(
    Colour, PackedRows,
    ::testing::Values(RowCase{"PlainPpmKeepsFileOrder", "P3\n2 1\n255\n1 2 3 4 5 6\n", {{1, 2, 3, 4, 5, 6}}},
                      RowCase{"PlainPpmMaxval100", "P3\n1 1\n100\n100 50 0\n", {{255, 127, 0}}},
                      RowCase{"PlainPpmClamps", "P3\n1 1\n10\n11 10 100000\n", {{255, 255, 255}}},
                      RowCase{"RawPpmMaxval100", "P6\n1 1\n100\n\x64\x32\x00"s, {{255, 127, 0}}},
                      RowCase{"RawPpmMaxval15", "P6\n1 1\n15\n\x0F\x07\x01", {{255, 119, 17}}},
                      RowCase{"RawPpmMaxval1", "P6\n2 1\n1\n\x01\x00\x01\x00\x01\x00"s, {{255, 0, 255, 0, 255, 0}}},
                      RowCase{"RawPpm16Bit",
                              "P6\n2 1\n1000\n\x03\xE8\x01\xF4\x00\x00\x00\x00\x03\xE8\x00\xFA"s,
                              {{255, 127, 0, 0, 255, 63}}},
                      RowCase{"RawPpm16BitTwoRows",
                              "P6\n1 2\n65535\n\xFF\xFF\x00\x00\x80\x00\x00\xFF\x01\x01\xFF\xFE"s,
                              {{255, 0, 127}, {0, 1, 254}}}),
    CaseName());

// End of data right after the last sample's characters ends that sample normally.
INSTANTIATE_TEST_SUITE_P(NoByteAfterTheLastSample, PackedRows,
                         ::testing::Values(RowCase{"PlainPgm", "P2\n2 2\n255\n10 20\n30 40", {{10, 20}, {30, 40}}},
                                           RowCase{"PlainPgm16Bit", "P2 1 2 65535 65535 0", {{255}, {0}}},
                                           RowCase{"PlainPpm", "P3 1 1 255 1 2 3", {{1, 2, 3}}},
                                           RowCase{"PlainPgmDepthOne", "P2 2 1 1 1 0", {{0x80}}},
                                           RowCase{"PlainPbm", "P1 2 1 01", {{0x40}}}),
                         CaseName());

// ---- The scaling formula ------------------------------------------------------------------------

struct ScaleCase {
    const char *name;
    uint32_t maxval;
    uint32_t sample;
    // The output range depends on maxval: up to 1 for maxval 1, up to 15 for maxvals 2 to 15, and
    // up to 255 from 16 on.
    uint32_t want;
    friend void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }
};

class Scaling : public ::testing::TestWithParam<ScaleCase> {};

// Builds a grey file with a single pixel and reads it back. The plain variant is used because its
// numbers are text, so maxval and sample can go beyond 16 bits.
TEST_P(Scaling, IsSampleTimesOutputMaximumOverMaxvalTruncated) {
    const ScaleCase &c = GetParam();
    TestInstance session("P2 1 1 " + std::to_string(c.maxval) + " " + std::to_string(c.sample) + "\n");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(dwGetPixel(session.proc), c.want);
}

// Every result is rounded down: 1 * 15 / 2 gives 7, 3 * 15 / 7 gives 6 and 255 * 255 / 256 gives
// 254. For maxval 65535 the sample 257 is the smallest that gives 1, since 257 * 255 is exactly
// 65535. In the last group 20000000 * 255 is 5100000000, more than 32 bits hold, so the product
// needs a wider type to give 127.
INSTANTIATE_TEST_SUITE_P(
    Formula, Scaling,
    ::testing::Values(ScaleCase{"Maxval1Zero", 1, 0, 0}, ScaleCase{"Maxval1One", 1, 1, 1},
                      ScaleCase{"Maxval2Half", 2, 1, 7}, ScaleCase{"Maxval3Third", 3, 1, 5},
                      ScaleCase{"Maxval7Truncates", 7, 3, 6}, ScaleCase{"Maxval15Identity", 15, 9, 9},
                      ScaleCase{"Maxval16Half", 16, 8, 127}, ScaleCase{"Maxval100Half", 100, 50, 127},
                      ScaleCase{"Maxval255Identity", 255, 128, 128}, ScaleCase{"Maxval256Top", 256, 256, 255},
                      ScaleCase{"Maxval256JustBelowTop", 256, 255, 254}, ScaleCase{"Maxval1000Half", 1000, 500, 127},
                      ScaleCase{"Maxval65535Smallest", 65535, 257, 1},
                      ScaleCase{"Maxval65535JustBelowTop", 65535, 65534, 254},
                      ScaleCase{"Maxval65535Top", 65535, 65535, 255}, ScaleCase{"Maxval65535Clamps", 65535, 70000, 255},
                      // Products beyond 32 bits.
                      ScaleCase{"Maxval40MillionHalf", 40000000, 20000000, 127},
                      ScaleCase{"LargestMaxvalHalf", 4294967295u, 2147483648u, 127},
                      ScaleCase{"LargestMaxvalJustBelowTop", 4294967295u, 4294967294u, 254},
                      ScaleCase{"LargestMaxvalTop", 4294967295u, 4294967295u, 255}),
    CaseName());

// ---- dwCalcBytesPerLine -------------------------------------------------------------------------

struct BytesCase {
    const char *name;
    uint32_t type;
    uint32_t width;
    uint16_t depth;
    uint32_t want;
    friend void PrintTo(const BytesCase &c, std::ostream *os) { *os << c.name; }
};

class BytesPerLine : public ::testing::TestWithParam<BytesCase> {};

// Sets the fields on the instance directly and opens no file, so combinations that no header would
// give, such as depth 3, can be tested as well.
TEST_P(BytesPerLine, RoundsUpToWholeBytes) {
    const BytesCase &c = GetParam();
    StepInstance step("");
    // Types 3 and 6 count three bytes per pixel; for the others the depth decides.
    step.proc->type = c.type;
    step.proc->width = c.width;
    step.proc->depth = c.depth;
    EXPECT_EQ(dwCalcBytesPerLine(step.proc), c.want);
}

// Bits are rounded up to whole bytes: 3 pixels of 4 bits are 12 bits and take 2 bytes. For 65535
// pixels at depth 1, (65535 + 7) / 8 is 8192, a sum that no longer fits in 16 bits. Depths 3 and 0
// are treated as 1, so 9 pixels take 2 bytes and 17 take 3. Colour with 5 pixels takes 15, and
// width 0 takes none.
INSTANTIATE_TEST_SUITE_P(Widths, BytesPerLine,
                         ::testing::Values(BytesCase{"Depth1Width0", 4, 0, 1, 0}, BytesCase{"Depth1Width1", 4, 1, 1, 1},
                                           BytesCase{"Depth1Width8", 1, 8, 1, 1}, BytesCase{"Depth1Width9", 1, 9, 1, 2},
                                           BytesCase{"Depth1Width65535", 4, 65535, 1, 8192},
                                           BytesCase{"Depth2Width5", 2, 5, 2, 2}, BytesCase{"Depth2Width8", 2, 8, 2, 2},
                                           BytesCase{"Depth4Width3", 2, 3, 4, 2}, BytesCase{"Depth4Width4", 5, 4, 4, 2},
                                           BytesCase{"Depth8Width5", 5, 5, 8, 5},
                                           BytesCase{"OtherDepthCountsAsOne", 5, 9, 3, 2},
                                           BytesCase{"UnreadDepthCountsAsOne", 5, 17, 0, 3},
                                           BytesCase{"RawPpmWidth5", 6, 5, 8, 15},
                                           BytesCase{"PlainPpmWidth1", 3, 1, 8, 3}, BytesCase{"PpmWidth0", 3, 0, 8, 0}),
                         CaseName());

}  // namespace
}  // namespace kttest
