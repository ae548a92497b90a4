// A data error sticks until the next open: neither a host that recovers nor a restore makes the row
// loop deliver rows again, in any variant and whatever the local file's buffer holds.
#include <gtest/gtest.h>

#include "support/named_case.h"
#include "support/records.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

struct StickyCase {
    const char *name;
    std::string file;            // two rows, complete
    uint32_t headerAndFirstRow;  // bytes up to the end of row 0
};

void PrintTo(const StickyCase &c, std::ostream *out) { *out << c.name; }

const StickyCase kCases[] = {
    {"PlainPbm", "P1\n3 2\n101\n010\n", 11},
    {"PlainPgm", "P2\n3 2\n255\n1 2 3\n4 5 6\n", 17},
    {"PlainPgmDepth1", "P2\n3 2\n1\n1 0 1\n0 1 1\n", 15},
    {"PlainPpm", "P3\n1 2\n255\n1 2 3\n4 5 6\n", 17},
    {"RawPbm", std::string("P4\n8 2\n\x81\x42", 9), 8},
    {"RawPgm", std::string("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06", 17), 14},
    {"RawPgm16", std::string("P5\n1 2\n1000\n\x00\x01\x03\xE8", 16), 14},
    {"RawPpm", std::string("P6\n1 2\n255\n\x01\x02\x03\x04\x05\x06", 17), 14},
};

class StickyDataError : public ::testing::TestWithParam<StickyCase> {};

TEST_P(StickyDataError, HostThatRecoversAfterAFailedReadGetsNoMoreRows) {
    const StickyCase &c = GetParam();
    TestInstance session(c.file);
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

TEST_P(StickyDataError, EveryLaterCallReportsItAtOnceAndKeepsTheRowCounter) {
    const StickyCase &c = GetParam();
    TestInstance session(c.file.substr(0, c.headerAndFirstRow));  // row 1 is missing
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), 0);
    session.section();
    session.so.clear();
    ASSERT_EQ(session.read(), -1);
    ASSERT_EQ(session.so.trace(), "row notify8 error2");
    for (int again = 0; again < 2; ++again) {
        session.so.clear();
        EXPECT_EQ(session.read(), -1);
        EXPECT_EQ(session.so.trace(), "error2") << "call " << again;
        EXPECT_EQ(SavedRecord(session.proc).row, 1) << "call " << again;
    }
    EXPECT_EQ(session.close(), 0);
}

TEST_P(StickyDataError, RepeatedRestoresInsideTheBufferReportTheErrorEachTime) {
    const StickyCase &c = GetParam();
    const std::string cut = c.file.substr(0, c.headerAndFirstRow);  // row 1 is missing
    TestInstance session(cut);
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), 0);
    session.section();
    session.so.stopAfterEveryRow();
    const SaveData afterOpen = session.saved();
    ASSERT_EQ(session.read(), 0);
    const SaveData afterFirstRow = session.saved();
    session.so.clear();
    ASSERT_EQ(session.read(), -1);
    ASSERT_EQ(session.so.trace(), "error2");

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
    // A point after a delivered row is no better.
    session.so.clear();
    ASSERT_EQ(session.restore(afterFirstRow), 0);
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "error2");
    EXPECT_EQ(session.saved().row, 1);
}

INSTANTIATE_TEST_SUITE_P(AllVariants, StickyDataError, ::testing::ValuesIn(kCases), CaseName());

// A host read that fails once and then recovers: the bytes on either side of the failure never make
// a row, and a header cut by it is refused, even where the end of data alone would end a number.
struct TransientCase {
    const char *name;
    std::string file;
    uint32_t bytesBeforeFailure;        // what the first read delivers; the second read fails
    KtStatus open;                      // what the open returns
    const char *trace;                  // what the first read call reports, when the open succeeds
    bool emptyInsteadOfFailed = false;  // the second read delivers nothing, without a failure
};

void PrintTo(const TransientCase &c, std::ostream *out) { *out << c.name; }

class TransientReadFailure : public ::testing::TestWithParam<TransientCase> {};

TEST_P(TransientReadFailure, IsADataErrorNeverARow) {
    const TransientCase &c = GetParam();
    TestInstance session(c.file);
    session.file.setBytesPerRead(c.bytesBeforeFailure);
    if (c.emptyInsteadOfFailed)
        session.file.emptyRead(1);
    else
        session.file.failCall(HostCall::Read, 1);
    ASSERT_EQ(session.open(IdentifierForVariant(c.file[1] - '0')), c.open);
    if (c.open != 0) return;
    session.section();
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    CutNumbers, TransientReadFailure,
    ::testing::Values(
        // "12" would be read as the samples 1 and 2.
        TransientCase{"PlainPgmSample", "P2\n2 1\n255\n12 34\n", 12, 0, "error2"},
        TransientCase{"PlainPpmSample", "P3\n1 2\n255\n1 2 3\n45 6 7\n", 19, 0, "row notify8 error2"},
        TransientCase{"PlainPgmBetweenSamples", "P2\n2 1\n255\n12 34\n", 13, 0, "error2"},
        // It would be a maxval of 25 and a first pixel of '5'.
        TransientCase{"RawMaxval", std::string("P5\n2 1\n255\n\x01\x02", 14), 9, -1, ""},
        TransientCase{"PlainWidth", "P2\n12 1\n255\n1 2 3 4 5 6 7 8 9 10 11 12\n", 4, -1, ""},
        // The last sample of the image, cut by the failure: nothing reads past it to notice.
        TransientCase{"PlainPgmLastSample", "P2\n2 1\n255\n12 34", 15, 0, "error2"},
        TransientCase{"PlainPgmMaxval", "P2\n1 1\n255\n7\n", 9, -1, ""},
        // A read that delivers nothing is an end of data; data after it does not continue the number.
        TransientCase{"EmptyReadInSample", "P2\n2 1\n255\n12 34\n", 12, 0, "error2", true},
        TransientCase{"EmptyReadInComment", "P2\n# a comment\n2 1\n255\n12 34\n", 8, -1, "", true},
        // A failure right after the header's last number: the pixels that follow are not used.
        TransientCase{"RawAfterHeader", std::string("P5\n2 1\n255\n\x01\x02", 14), 11, 0, "error2"}),
    CaseName());

}  // namespace
}  // namespace kttest
