// Files that grow after the filter met their end, as files still being written do. Within one open,
// data that arrives after an end never continues a number or makes a row; a new open starts afresh
// where the data ended.
#include <gtest/gtest.h>

#include "support/named_case.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

using namespace std::string_literals;

struct GrowthCase {
    const char *name;
    std::string header;  // ends at the end of the data the host holds at first
    std::string growth;  // what the file gains once the header has been read
    friend void PrintTo(const GrowthCase &c, std::ostream *os) { *os << c.name; }
};

class DataAfterTheEnd : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(DataAfterTheEnd, MakesNoRowAndIsReportedAsDataError) {
    const GrowthCase &c = GetParam();
    TestInstance session(c.header);
    ASSERT_EQ(session.open(IdentifierForVariant(c.header[1] - '0')), 0);
    session.section();
    session.file.append(c.growth);
    session.so.clear();

    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "error2");
    EXPECT_EQ(session.saved().row, 0);
    // The error stands on the next call too.
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "error2");
}

INSTANTIATE_TEST_SUITE_P(
    EveryVariant, DataAfterTheEnd,
    ::testing::Values(GrowthCase{"RawPbm", "P4 8 1", "\xff"}, GrowthCase{"RawPgm", "P5 1 1 255", "\x07"},
                      GrowthCase{"RawPgm16Bit", "P5 1 1 1000", "\x00\x07"s},
                      GrowthCase{"RawPpm", "P6 1 1 255", "\x01\x02\x03"}, GrowthCase{"PlainPbm", "P1 1 1", "1\n"},
                      GrowthCase{"PlainPgm", "P2 1 1 255", "7\n"}, GrowthCase{"PlainPpm", "P3 1 1 255", "1 2 3\n"}),
    CaseName());

const std::string kAppendedImage = "P5 1 1 255\n\x09";

// Closes the first image, lets the file grow by a second one, and decodes that on the same local
// file.
void ExpectAppendedImageDecodes(TestInstance &session) {
    session.close();
    session.file.append(kAppendedImage);
    session.so.clear();
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 notify2");
    EXPECT_EQ(session.so.rows(), (std::vector<std::vector<uint8_t>>{{0x09}}));
}

TEST(ReopenAfterTheEnd, TruncatedImageThenAppendedImage) {
    TestInstance session("P5 2 2 255\n\x01\x02\x03");
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), -1);
    ASSERT_EQ(session.so.errorCodes(), std::vector<int32_t>{KT_ERROR_DATA_ENDED});
    ExpectAppendedImageDecodes(session);
}

TEST(ReopenAfterTheEnd, ImageWhoseLastReadFailedThenAppendedImage) {
    TestInstance session("P5 2 2 255\n\x01\x02");
    session.file.failCall(HostCall::Read, 1);  // the read after the first row's data
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), -1);
    ASSERT_EQ(session.so.errorCodes(), std::vector<int32_t>{KT_ERROR_DATA_ENDED});
    ExpectAppendedImageDecodes(session);
}

TEST(ReopenAfterTheEnd, ImageWhoseLastNumberEndsTheDataThenAppendedImage) {
    TestInstance session("P2 1 1 255\n7");
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
    ASSERT_EQ(session.so.rows(), (std::vector<std::vector<uint8_t>>{{7}}));
    ExpectAppendedImageDecodes(session);
}

TEST(ReopenAfterTheEnd, RestartPointOfTheNewOpenLiesWhereTheDataEnded) {
    TestInstance session("P2 1 1 255\n7");
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
    session.close();
    session.file.append(kAppendedImage);
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.saved().position, 12u + 11u);
}

}  // namespace
}  // namespace kttest
