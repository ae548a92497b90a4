// The header reader: the token steps, the header fields, the depth table and the refused headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/named_case.h"
#include "support/step_instance.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

using namespace std::string_literals;

// What a wrapped 32-bit result of the number arithmetic looks like.
constexpr uint32_t Wrapped(int64_t value) { return static_cast<uint32_t>(value); }

// ---- iGetFirstNonWS -----------------------------------------------------------------------------

struct FirstByteCase {
    const char *name;
    std::string input;
    // Signed and wider than a byte, so that the -1 for end of data stays distinct from byte 0xFF,
    // which must come back as 255.
    int16_t want;
    uint32_t wantPosition;  // the byte after the one returned
    // GoogleTest finds this friend through argument-dependent lookup and prints the case by its
    // name, instead of dumping the bytes of the struct when a test fails.
    friend void PrintTo(const FirstByteCase &c, std::ostream *os) { *os << c.name; }
};

class FirstNonWhitespace : public ::testing::TestWithParam<FirstByteCase> {};

// Both results matter: the value shows which byte ended the skipping, the position shows that
// nothing beyond it was consumed. Reading too far here would shift every later field or pixel.
TEST_P(FirstNonWhitespace, SkipsWhitespaceAndCommentsOnly) {
    const FirstByteCase &c = GetParam();
    StepInstance step(c.input);
    int16_t have = iGetFirstNonWS(step.proc);
    EXPECT_EQ(have, c.want);
    EXPECT_EQ(step.position(), c.wantPosition);
}

// In CommentLinesAndWhitespace the carriage return ends the first comment and the line feed after
// it is skipped as plain whitespace. The count is 2 spaces, 4 bytes of "#one", 2 line-end bytes, 4
// bytes of "#two", a line feed, a tab and the digit, which makes 15. A hash matters only while
// skipping, so in "5#" the step returns at the digit and leaves the hash unread.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FirstNonWhitespace,
    ::testing::Values(FirstByteCase{"Digit", "5", '5', 1}, FirstByteCase{"TheFourWhitespaceBytes", " \t\r\n5", '5', 5},
                      FirstByteCase{"CommentEndedByLineFeed", "#c\n5", '5', 4},
                      FirstByteCase{"CommentEndedByCarriageReturn", "#c\r5", '5', 4},
                      FirstByteCase{"CommentLinesAndWhitespace", "  #one\r\n#two\n\t5", '5', 15},
                      FirstByteCase{"EmptyComment", "#\n5", '5', 3},
                      FirstByteCase{"VerticalTabIsNotWhitespace", "\v5", '\v', 1},
                      FirstByteCase{"FormFeedIsNotWhitespace", "\f5", '\f', 1},
                      FirstByteCase{"NulIsNotWhitespace", "\0 5"s, 0, 1},
                      FirstByteCase{"HighByteIsNotEndOfData", "\xFF", 255, 1},
                      FirstByteCase{"HashAfterAByteIsThatByteOnly", "5#", '5', 1},
                      FirstByteCase{"EmptyFile", "", -1, 1}, FirstByteCase{"OnlyWhitespace", " \n\t", -1, 4},
                      // Each fetch past the end counts: the comment's end and the step's own fetch.
                      FirstByteCase{"EndInsideComment", "#open", -1, 7}),
    CaseName());

// ---- dwGetInt -----------------------------------------------------------------------------------

struct NumberCase {
    const char *name;
    std::string input;
    // Unsigned 32-bit, because the reader neither rejects odd characters nor detects overflow:
    // each character adds its code minus '0' to ten times the value so far, modulo 2^32.
    uint32_t want;
    // 1 only when the data ended before the number had a first character. An end that follows at
    // least one character acts as a normal terminator and leaves the flag at 0.
    uint32_t wantStop;
    uint32_t wantPosition;
    friend void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }
};

class NumberReader : public ::testing::TestWithParam<NumberCase> {};

// Value, flag and position are checked together because a 0 alone is ambiguous: "0 " and an empty
// file both return 0, and only the stop flag tells a real zero from missing data.
TEST_P(NumberReader, ReadsByteByByte) {
    const NumberCase &c = GetParam();
    StepInstance step(c.input);
    uint32_t have = dwGetInt(step.proc);
    EXPECT_EQ(have, c.want);
    EXPECT_EQ(step.proc->stop, c.wantStop);
    EXPECT_EQ(step.position(), c.wantPosition);
}

// The terminator is consumed with the number, so "255 9" stops at position 4. In "5# " the hash
// has code 35 and adds 35 - 48 = -13, giving 50 - 13 = 37 and starting no comment. In "4294967296
// " the last step is 429496729 * 10 + 6 = 2^32, which wraps to 0. For "12" the position is 3,
// because the fetch that met the end is counted too.
INSTANTIATE_TEST_SUITE_P(
    Syntax, NumberReader,
    ::testing::Values(NumberCase{"Zero", "0 ", 0, 0, 2}, NumberCase{"EndedBySpace", "255 9", 255, 0, 4},
                      NumberCase{"EndedByTab", "255\t9", 255, 0, 4}, NumberCase{"EndedByLineFeed", "255\n9", 255, 0, 4},
                      // Only the carriage return is consumed; the line feed is left for the next read.
                      NumberCase{"EndedByCarriageReturn", "255\r\n9", 255, 0, 4},
                      NumberCase{"LeadingWhitespaceAndComment", "  #c\n 42\tX", 42, 0, 9},
                      NumberCase{"LeadingZeros", "007 ", 7, 0, 4},
                      NumberCase{"HashAfterDigitsIsArithmetic", "5# ", 5 * 10 + ('#' - '0'), 0, 3},
                      NumberCase{"HashInsideDigits", "1#2 ", Wrapped((1 * 10 + ('#' - '0')) * 10 + 2), 0, 4},
                      NumberCase{"MinusSign", "-1 ", Wrapped(('-' - '0') * 10 + 1), 0, 3},
                      NumberCase{"Letter", "12a ", 12 * 10 + ('a' - '0'), 0, 4},
                      NumberCase{"VerticalTabInsideNumber", "1\v2 ", Wrapped((1 * 10 + ('\v' - '0')) * 10 + 2), 0, 4},
                      NumberCase{"FormFeedAfterNumber", "1\f ", Wrapped(1 * 10 + ('\f' - '0')), 0, 3},
                      NumberCase{"NulAfterNumber", "1\0 "s, Wrapped(1 * 10 - '0'), 0, 3},
                      NumberCase{"HighByte", "\xFF ", 0xFF - '0', 0, 2},
                      NumberCase{"LargestValue", "4294967295 ", 4294967295u, 0, 11},
                      NumberCase{"WrapsAt32Bits", "4294967296 ", 0, 0, 11},
                      NumberCase{"WrapsAt32BitsPlusFive", "4294967301 ", 5, 0, 11},
                      // End of data right after a number's characters ends it normally.
                      NumberCase{"EndRightAfterDigits", "12", 12, 0, 3}, NumberCase{"EmptyFile", "", 0, 1, 1},
                      NumberCase{"EndAfterWhitespace", "  \n", 0, 1, 4},
                      NumberCase{"EndInsideComment", " #12", 0, 1, 6}),
    CaseName());

// A raised flag does not keep the call from fetching: it takes the '1', ends the number there and
// leaves "23 " unread, with the flag still up. This plain TEST can share its name with the
// parameterized suite because that one is registered as Syntax/NumberReader; GoogleTest does not
// allow one suite to mix fixture classes.
TEST(NumberReader, WithTheStopFlagAlreadySetReadsOneCharacter) {
    StepInstance step("123 ");
    step.proc->stop = 1;
    EXPECT_EQ(dwGetInt(step.proc), 1u);
    EXPECT_EQ(step.position(), 1u);
    EXPECT_EQ(step.proc->stop, 1u);
}

TEST(NumberReader, AtDepthOneEachCharacterIsANumber) {
    StepInstance step("10 #c\n1");
    // Set by hand, since no header is read here. At this depth digits need no separator, so "10"
    // is two numbers, while whitespace and comments are still skipped before a number.
    step.proc->depth = 1;
    std::vector<uint32_t> have;
    // The calls give 1, then 0, then 1 after skipping the space and the comment. The last one
    // finds no character and returns 0, which only the stop flag distinguishes from the real 0
    // before it.
    for (int i = 0; i < 4; ++i) have.push_back(dwGetInt(step.proc));
    EXPECT_EQ(have, (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(step.proc->stop, 1u) << "the fourth number starts at the end of data";
}

// ---- GetPbmHeader: the "P" and the variant number -----------------------------------------------
// The headers that are refused are in the open's table of refusals, with their reasons.

struct VariantCase {
    const char *name;
    std::string input;
    uint32_t wantType;
    friend void PrintTo(const VariantCase &c, std::ostream *os) { *os << c.name; }
};

class VariantNumber : public ::testing::TestWithParam<VariantCase> {};

// A stop flag of 0 with no reported error means the header was accepted, so each input carries all
// the fields its variant needs, with a maxval for all but variants 1 and 4.
TEST_P(VariantNumber, GivesTheType) {
    const VariantCase &c = GetParam();
    StepInstance step(c.input);
    GetPbmHeader(step.proc);
    EXPECT_EQ(step.proc->type, c.wantType);
    EXPECT_EQ(step.proc->stop, 0u);
    EXPECT_TRUE(step.so.errorCodes().empty());
}

// The variant is cut to 16 bits before it is judged: 65537 = 65536 + 1 is taken as 1, and 65542 =
// 65536 + 6 as 6. It is read as a number, not as a single digit, which is why "06" works and
// whitespace or a comment may stand before it.
INSTANTIATE_TEST_SUITE_P(
    Syntax, VariantNumber,
    ::testing::Values(VariantCase{"PlainPbm", "P1 1 1 ", 1}, VariantCase{"PlainPgm", "P2 1 1 1 ", 2},
                      VariantCase{"PlainPpm", "P3 1 1 1 ", 3}, VariantCase{"RawPbm", "P4\n1 1\n", 4},
                      VariantCase{"RawPgm", "P5\n1 1\n255\n", 5}, VariantCase{"RawPpm", "P6\n1 1\n255\n", 6},
                      VariantCase{"LowerCaseP", "p5 1 1 255 ", 5},
                      VariantCase{"WhitespaceAndCommentsBeforeP", " \r\n#lead\n\t#more\rP2 1 1 1 ", 2},
                      VariantCase{"SpaceBetweenPAndDigit", "P 6 1 1 255 ", 6},
                      VariantCase{"CommentBetweenPAndDigit", "P#c\n6 1 1 255 ", 6},
                      VariantCase{"LeadingZero", "P06 1 1 255 ", 6},
                      VariantCase{"WrapsTo16BitsGivingOne", "P65537 1 1 ", 1},
                      VariantCase{"WrapsTo16BitsGivingSix", "P65542 1 1 255 ", 6}),
    CaseName());

TEST(VariantNumber, ARefusedVariantReadsNoFurther) {
    StepInstance step("P7 3 2 255 ");
    GetPbmHeader(step.proc);
    // The three bytes fetched are the 'P', the '7' and the space that ended the number. The width
    // keeps its initial 0 because the fields are not read once the variant is refused.
    EXPECT_EQ(step.position(), 3u);
    EXPECT_EQ(step.proc->width, 0u);
}

// ---- GetPbmHeader: fields, end of data and the position after the header ------------------------

struct FieldsCase {
    const char *name;
    std::string input;
    uint32_t wantType, wantWidth, wantHeight, wantMaxval;
    // A header cut short raises this flag, yet the test expects no error report in that case
    // either: the header step itself only leaves the flag for its caller.
    uint32_t wantStop;
    uint32_t wantPosition;
    friend void PrintTo(const FieldsCase &c, std::ostream *os) { *os << c.name; }
};

// The suite is instantiated twice, for complete and for cut headers. The two prefixes must differ,
// as they are part of the registered test names.
class HeaderFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(HeaderFields, AreStoredAndTheReaderStopsAfterTheLastOne) {
    const FieldsCase &c = GetParam();
    StepInstance step(c.input);
    GetPbmHeader(step.proc);
    EXPECT_EQ(step.proc->type, c.wantType);
    EXPECT_EQ(step.proc->width, c.wantWidth);
    EXPECT_EQ(step.proc->height, c.wantHeight);
    EXPECT_EQ(step.proc->maxval, c.wantMaxval);
    EXPECT_EQ(step.proc->stop, c.wantStop);
    // For a cut header this exceeds the input's length. "P5" gives 6: two bytes, the failed fetch
    // that ends the variant number, and one more failed fetch each for width, height and maxval.
    EXPECT_EQ(step.position(), c.wantPosition);
    EXPECT_TRUE(step.so.errorCodes().empty());
}

// Exactly one byte after the last number belongs to the header, because in a raw file the next
// byte is already pixel data. After "255\r\n" the line feed is therefore left over, and position
// 11 is just past the carriage return. "P1 12 34 0" also shows that the one-digit reading of depth
// 1 must not yet apply to the dimensions, or the width would be 1 instead of 12.
INSTANTIATE_TEST_SUITE_P(
    Complete, HeaderFields,
    ::testing::Values(FieldsCase{"RawPpmOneLineFeedEach", "P6\n3\n2\n255\nXYZ", 6, 3, 2, 255, 0, 11},
                      FieldsCase{"CarriageReturnLineFeedAfterMaxval", "P5 3 2 255\r\nXY", 5, 3, 2, 255, 0, 11},
                      FieldsCase{"TwoSpacesAfterMaxval", "P5 3 2 255  ", 5, 3, 2, 255, 0, 11},
                      FieldsCase{"RawPbmHasNoMaxval", "P4\n10 2\n\xA5", 4, 10, 2, 1, 0, 8},
                      FieldsCase{"PlainPbmLeavesTheNextDigit", "P1 3 2 7", 1, 3, 2, 1, 0, 7},
                      FieldsCase{"PlainPbmDimensionsAreReadWhole", "P1 12 34 0", 1, 12, 34, 1, 0, 9},
                      FieldsCase{"CommentsBetweenEveryToken", "P2\n#a\n3\n#b\n2\n#c\r15\n", 2, 3, 2, 15, 0, 19},
                      FieldsCase{"CommentAfterTheLastToken", "P2 3 2 15\n#c\n", 2, 3, 2, 15, 0, 10},
                      FieldsCase{"HashRightAfterMaxvalDigit", "P3 1 1 5# ", 3, 1, 1, 37, 0, 10},
                      FieldsCase{"LargePlainMaxval", "P2 1 1 4294967295 ", 2, 1, 1, 4294967295u, 0, 18},
                      // End of data directly after the last number's digits: the header is complete.
                      FieldsCase{"RawPgmEndsRightAfterMaxval", "P5 3 2 255", 5, 3, 2, 255, 0, 11},
                      FieldsCase{"RawPpmEndsRightAfterMaxval", "P6\n3\n2\n255", 6, 3, 2, 255, 0, 11},
                      FieldsCase{"PlainPbmEndsRightAfterHeight", "P1 3 2", 1, 3, 2, 1, 0, 7}),
    CaseName());

// Every field whose reading starts at the end of data is 0. Each such reading makes one fetch past
// the end, and the position counts those fetches.
INSTANTIATE_TEST_SUITE_P(EndOfData, HeaderFields,
                         ::testing::Values(FieldsCase{"AfterVariantDigit", "P5", 5, 0, 0, 0, 1, 6},
                                           FieldsCase{"AfterVariantAndSpace", "P5 ", 5, 0, 0, 0, 1, 6},
                                           FieldsCase{"AfterWidth", "P5 3", 5, 3, 0, 0, 1, 7},
                                           FieldsCase{"AfterWidthAndSpace", "P5 3 ", 5, 3, 0, 0, 1, 7},
                                           FieldsCase{"AfterHeight", "P5 3 2", 5, 3, 2, 0, 1, 8},
                                           FieldsCase{"AfterHeightAndSpace", "P5 3 2\n", 5, 3, 2, 0, 1, 8},
                                           FieldsCase{"InsideCommentBeforeMaxval", "P5 3 2 #c", 5, 3, 2, 0, 1, 11},
                                           FieldsCase{"PlainPbmAfterWidth", "P1 3", 1, 3, 0, 1, 1, 6}),
                         CaseName());

// ---- The depth table ----------------------------------------------------------------------------

struct DepthCase {
    const char *name;
    std::string input;
    uint16_t wantDepth;
    // The largest value at the chosen depth, 2^depth - 1: 1, 15 or 255. It can exceed the file's
    // maxval, as with maxval 2, which gets depth 4 and 15.
    uint32_t wantOutputMax;
    friend void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.name; }
};

class DepthTable : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthTable, FollowsTypeAndMaxval) {
    const DepthCase &c = GetParam();
    StepInstance step(c.input);
    GetPbmHeader(step.proc);
    EXPECT_EQ(step.proc->stop, 0u);
    EXPECT_EQ(step.proc->depth, c.wantDepth);
    EXPECT_EQ(step.proc->outputMax, c.wantOutputMax);
}

// The cases sit on both sides of each limit. For types 2 and 5, maxval 1 gives depth 1, 2 to 15
// give 4, and 16 upward gives 8, even for 65535. Types 3 and 6 get 8 whatever the maxval, and
// types 1 and 4 get 1 without having one.
INSTANTIATE_TEST_SUITE_P(Depths, DepthTable,
                         ::testing::Values(DepthCase{"PlainPbm", "P1 1 1 ", 1, 1}, DepthCase{"RawPbm", "P4 1 1 ", 1, 1},
                                           DepthCase{"PlainPgmMaxval1", "P2 1 1 1 ", 1, 1},
                                           DepthCase{"RawPgmMaxval1", "P5 1 1 1 ", 1, 1},
                                           DepthCase{"PlainPgmMaxval2", "P2 1 1 2 ", 4, 15},
                                           DepthCase{"PlainPgmMaxval3", "P2 1 1 3 ", 4, 15},
                                           DepthCase{"RawPgmMaxval15", "P5 1 1 15 ", 4, 15},
                                           DepthCase{"RawPgmMaxval16", "P5 1 1 16 ", 8, 255},
                                           DepthCase{"PlainPgmMaxval255", "P2 1 1 255 ", 8, 255},
                                           DepthCase{"RawPgmMaxval65535", "P5 1 1 65535 ", 8, 255},
                                           DepthCase{"PlainPpmMaxval1", "P3 1 1 1 ", 8, 255},
                                           DepthCase{"RawPpmMaxval7", "P6 1 1 7 ", 8, 255},
                                           DepthCase{"RawPpmMaxval15", "P6 1 1 15 ", 8, 255}),
                         CaseName());

// Depth and output maximum are filled in as for maxval 1, so they do not show the refusal. Only
// the stop flag does, and callers must look at it before they use the other fields.
TEST(DepthTable, MaxvalZeroCountsAsBilevelAndIsRefused) {
    StepInstance step("P2 1 1 0 ");
    GetPbmHeader(step.proc);
    EXPECT_EQ(step.proc->depth, 1u);
    EXPECT_EQ(step.proc->outputMax, 1u);
    EXPECT_EQ(step.proc->stop, 1u);
}

// ---- A raw header at the end of the file --------------------------------------------------------

TEST(RawHeaderAtEndOfFile, OpensAndTheRowLoopReportsTheMissingPixels) {
    // Goes through the session calls rather than the header step alone. The end met right after
    // "255" completes the number without raising the stop flag, so the open succeeds and the
    // shortage surfaces only when a row is read.
    TestInstance session("P5 2 1 255");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.section(), 0);
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.errorCodes(), (std::vector<int32_t>{KT_ERROR_DATA_ENDED}));
    // A row that cannot be filled is never handed over, not even in part.
    EXPECT_EQ(session.so.countOf(SoCall::PutRow), 0u);
}

}  // namespace
}  // namespace kttest
