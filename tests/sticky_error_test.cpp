// A data error sticks until the next open: neither a host that recovers nor a restore makes the row
// loop deliver rows again, in any variant and whatever the local file's buffer holds.
#include <gtest/gtest.h>

#include "support/filter_session.h"

namespace kttest {
namespace {

struct StickyCase {
    const char *name;
    std::string file;      // two rows, complete
    uint32_t headerAndFirstRow;  // bytes up to the end of row 0
};

void PrintTo(const StickyCase &c, std::ostream *out) { *out << c.name; }

const StickyCase kCases[] = {
    {"PlainPbm", "P1\n3 2\n101\n010\n", 11},
    {"PlainPgm", "P2\n3 2\n255\n1 2 3\n4 5 6\n", 17},
    {"PlainPpm", "P3\n1 2\n255\n1 2 3\n4 5 6\n", 17},
    {"RawPbm", std::string("P4\n8 2\n\x81\x42", 9), 8},
    {"RawPgm", std::string("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06", 17), 14},
    {"RawPgm16", std::string("P5\n1 2\n1000\n\x00\x01\x03\xE8", 16), 14},
    {"RawPpm", std::string("P6\n1 2\n255\n\x01\x02\x03\x04\x05\x06", 17), 14},
};

class StickyDataError : public ::testing::TestWithParam<StickyCase> {};

TEST_P(StickyDataError, HostThatRecoversAfterAFailedReadGetsNoMoreRows) {
    const StickyCase &c = GetParam();
    FilterSession session(c.file);
    session.file.setBytesPerRead(c.headerAndFirstRow);  // the second read is the one inside row 1
    session.file.failCall(HostCall::Read, 1);
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), 0);
    session.section();
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "row notify8 error2");

    // The host now delivers data again; the error still stands.
    for (int again = 0; again < 2; ++again) {
        session.so.clear();
        EXPECT_EQ(session.read(), -1);
        EXPECT_EQ(session.so.trace(), "error2") << "call " << again;
    }
}

TEST_P(StickyDataError, RepeatedRestoresInsideTheBufferReportTheErrorEachTime) {
    const StickyCase &c = GetParam();
    const std::string cut = c.file.substr(0, c.headerAndFirstRow);  // row 1 is missing
    FilterSession session(cut);
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), 0);
    session.section();
    const SaveData afterOpen = session.saved();
    session.so.clear();
    ASSERT_EQ(session.read(), -1);
    ASSERT_EQ(session.so.trace(), "row notify8 error2");

    uint32_t firstFailure = 0;
    for (int restore = 0; restore < 3; ++restore) {
        session.so.clear();
        ASSERT_EQ(session.restore(afterOpen), 0);
        EXPECT_EQ(session.read(), -1);
        EXPECT_EQ(session.so.trace(), "error2") << "restore " << restore;
        EXPECT_EQ(session.saved().row, 0) << "restore " << restore;
        // The failing row stops at its first pixel, so each attempt ends at the same place.
        const uint32_t stoppedAt = session.saved().position;
        if (restore == 0) firstFailure = stoppedAt;
        EXPECT_EQ(stoppedAt, firstFailure) << "restore " << restore;
        EXPECT_LT(stoppedAt, afterOpen.position + 7) << "restore " << restore;
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, StickyDataError, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StickyCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kttest
