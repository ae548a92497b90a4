// Restart points: the positions recorded between rows, copying the record out and in, and rows
// produced again from a restored point.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stream/save_restore.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"
#include "support/reasons.h"
#include "support/records.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

using ktpnm::Reason;

using Rows = std::vector<std::vector<uint8_t>>;

// Builds the trace of a read that runs to the end of the image: two rows give "row notify8 row
// notify8 notify2". Zero rows give "notify2" alone, which is what a restore to the point after the
// last row must produce.
std::string RowsThenEnd(size_t rows) {
    std::string trace;
    for (size_t i = 0; i < rows; ++i) trace += "row notify8 ";
    return trace + "notify2";
}

// Keeps the rows from index first on. With first equal to rows.size() the result is empty, as the
// point at the end of the image needs; a larger first would step past the end and is not allowed.
Rows RowsFrom(const Rows &rows, size_t first) { return Rows(rows.begin() + static_cast<long>(first), rows.end()); }

// Replaces the answer that stopAfterEveryRow() installed, so that one read() runs through the
// remaining rows to the end notice. Tests call it after ReadRecordingEveryPoint, which leaves the
// session stopping at each row.
void GoOn(TestInstance &session) {
    session.so.answerNotify([](size_t) -> int16_t { return 0; });
}

// Opens and reads one row per call, recording the restart point after the open and after every
// row: point k is the one after k rows.
std::vector<SaveData> ReadRecordingEveryPoint(TestInstance &session, uint32_t fileId, uint32_t height) {
    std::vector<SaveData> points;
    session.so.stopAfterEveryRow();
    // A failed open or read shows up as too few points, so callers must check the size before they
    // index the result.
    if (session.open(fileId) != 0) return points;
    session.section();
    // Point 0 is taken before any read, with the file standing at the first byte after the header.
    points.push_back(session.saved());
    for (uint32_t row = 0; row < height; ++row) {
        if (session.read() != 0) return points;
        points.push_back(session.saved());
    }
    session.read();  // the end notice
    return points;
}

// ---- Recorded positions ----------------------------------------------------------------------------

struct PositionCase {
    const char *name;
    std::string file;
    uint32_t fileId;
    // Holds one more entry than the image has rows, since the first belongs to the open.
    std::vector<uint32_t> want;  // after the open, then after each row
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures in place
// of the struct's raw bytes.
void PrintTo(const PositionCase &c, std::ostream *out) { *out << c.name; }

class RecordedPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(RecordedPosition, IsTheByteAfterWhatWasRead) {
    const PositionCase &c = GetParam();
    TestInstance session(c.file);
    const uint32_t height = static_cast<uint32_t>(c.want.size() - 1);
    // Drops whatever the setup asked of the host, so that the list compared at the end starts with
    // the open.
    session.file.clearCalls();
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, c.fileId, height);
    ASSERT_EQ(points.size(), c.want.size());
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_EQ(Fields(points[k]), Fields(MakeSaveData(c.want[k], static_cast<uint16_t>(k)))) << "point " << k;
    }
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    // The whole file came in with one read; recording a position asks the host nothing.
    EXPECT_EQ(Describe(session.file.calls()), Describe({TellCall(0), ReadCall(static_cast<uint32_t>(c.file.size()))}));
}

// Positions count bytes from the start of the file. PlainPgm has a header of 3 + 4 + 4 = 11 bytes,
// and "10 20" with the newline that ends the number takes it to 17. Single-digit samples need no
// such delimiter: in PlainPbm and PlainPgmDepth1 a row ends right after its last digit, so "1 0"
// moves 7 to 10 and the newline counts towards the next row, 10 to 14. A comment between rows also
// belongs to the next row: 17 + 4 + 6 = 27. RawPbm packs ten pixels into two bytes, hence 8, 10,
// 12.
INSTANTIATE_TEST_SUITE_P(
    Variants, RecordedPosition,
    ::testing::Values(
        PositionCase{"PlainPbm", "P1\n2 2\n1 0\n0 1\n", KT_FILE_ID_PBM, {7, 10, 14}},
        PositionCase{"PlainPgm", "P2\n2 2\n255\n10 20\n30 40\n", KT_FILE_ID_PGM, {11, 17, 23}},
        PositionCase{"PlainPgmCommentBetweenRows", "P2\n2 2\n255\n10 20\n# x\n30 40\n", KT_FILE_ID_PGM, {11, 17, 27}},
        PositionCase{"PlainPgmDepth1", "P2\n2 2\n1\n1 0\n0 1\n", KT_FILE_ID_PGM, {9, 12, 16}},
        PositionCase{"PlainPpm", "P3\n1 2\n255\n1 2 3\n4 5 6\n", KT_FILE_ID_PPM, {11, 17, 23}},
        PositionCase{"RawPbm", "P4\n10 2\n\xA5\xC0\x3C\x80", KT_FILE_ID_PBM, {8, 10, 12}},
        PositionCase{"RawPgm", "P5\n2 2\n255\n\x01\x02\x03\x04", KT_FILE_ID_PGM, {11, 13, 15}},
        PositionCase{"RawPgmOneDigitSizes", "P5 3 2 255\n\x01\x02\x03\x04\x05\x06", KT_FILE_ID_PGM, {11, 14, 17}},
        PositionCase{"RawPgmCommentInHeader", "P5\n# c\n2 1\n255\n\x01\x02", KT_FILE_ID_PGM, {15, 17}},
        PositionCase{
            "RawPpm", "P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", KT_FILE_ID_PPM, {11, 17, 23}}),
    CaseName());

// ---- Rows again from every point ---------------------------------------------------------------

struct RestoreCase {
    const char *name;
    // The digit of the variant, 1 to 3 for the plain forms and 4 to 6 for the raw ones; it selects
    // both the image made and the identifier the file is opened with.
    int type;
    uint32_t width, height, maxval;
    PnmWriteOptions options;
};

void PrintTo(const RestoreCase &c, std::ostream *out) { *out << c.name; }

// The arguments are positional in the table below: Options(70, false, false) drops the separators
// between PBM digits, and Options(70, false, true, false) drops the final newline, so that the
// last sample ends at the end of the file.
PnmWriteOptions Options(size_t lineWidth = 70, bool headerComments = false, bool pbmSeparators = true,
                        bool finalNewline = true) {
    PnmWriteOptions options;
    options.lineWidth = lineWidth;
    options.headerComments = headerComments;
    options.pbmSeparators = pbmSeparators;
    options.finalNewline = finalNewline;
    return options;
}

class RestoreFromEveryPoint : public ::testing::TestWithParam<RestoreCase> {
protected:
    void SetUp() override {
        const RestoreCase &c = GetParam();
        // The seed depends on the case alone, so a failure can be repeated. PlainPbm gives 9 * 131
        // + 4 * 7 + 1 = 1208, and so does PlainPbmNoSeparators: both write the same image in
        // different ways.
        std::mt19937 rng(c.width * 131 + c.height * 7 + static_cast<uint32_t>(c.type));
        image = RandomImage(rng, c.type, c.width, c.height, c.maxval);
        want = ExpectedRows(image);
    }

    PnmImage image;
    Rows want;
};

TEST_P(RestoreFromEveryPoint, DeliversTheSameRowsAgain) {
    const RestoreCase &c = GetParam();
    TestInstance session(WritePnm(image, c.options));
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, IdentifierForVariant(c.type), c.height);
    ASSERT_EQ(points.size(), c.height + 1);
    // The stops between rows must not disturb the first reading; otherwise the comparisons after
    // each restore would have no sound base.
    ASSERT_EQ(session.so.rows(), want) << "first reading";
    for (uint32_t k = 0; k <= c.height; ++k) ASSERT_EQ(points[k].row, k);

    // From the end of the image, back to every point, last to first and first to last.
    GoOn(session);
    std::vector<uint32_t> order;
    // The test happens before the decrement, so the unsigned k runs from c.height down to 0
    // without wrapping. With four rows the full order is 4 3 2 1 0 0 1 2 3 4, and each restore
    // starts from the end of the image, where the read before it stopped.
    for (uint32_t k = c.height + 1; k-- > 0;) order.push_back(k);
    for (uint32_t k = 0; k <= c.height; ++k) order.push_back(k);
    for (uint32_t k : order) {
        // Empties the collected rows and trace so that they hold this restore alone. The answer
        // set by GoOn has to survive it, or the read would not reach the end.
        session.so.clear();
        ASSERT_EQ(session.restore(points[k]), 0) << "point " << k;
        ASSERT_EQ(session.read(), 0) << "point " << k;
        EXPECT_EQ(session.so.trace(), RowsThenEnd(c.height - k)) << "point " << k;
        EXPECT_EQ(session.so.rows(), RowsFrom(want, k)) << "point " << k;
        EXPECT_EQ(SavedRecord(session.proc).row, c.height);
    }
}

// GoOn is left out here on purpose of the check: the session keeps stopping after each row, so a
// read delivers exactly one.
TEST_P(RestoreFromEveryPoint, RecordsTheSamePointsAfterJumpingAround) {
    const RestoreCase &c = GetParam();
    TestInstance session(WritePnm(image, c.options));
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, IdentifierForVariant(c.type), c.height);
    ASSERT_EQ(points.size(), c.height + 1);

    // One row from a point picked at random, forwards or backwards, each time from mid-image.
    std::mt19937 rng(99);
    // Both bounds are included. The last point is left out because no row follows it, and because
    // points[k + 1] must exist below.
    std::uniform_int_distribution<uint32_t> pick(0, c.height - 1);
    for (int jump = 0; jump < 3 * static_cast<int>(c.height); ++jump) {
        const uint32_t k = pick(rng);
        session.so.clear();
        ASSERT_EQ(session.restore(points[k]), 0);
        ASSERT_EQ(session.read(), 0);
        ASSERT_EQ(session.so.rows(), Rows{want[k]}) << "row " << k;
        // The record must not depend on how the row was reached: reading row 2 after a jump gives
        // the same position and row as point 3 of the straight reading.
        EXPECT_EQ(Fields(session.saved()), Fields(points[k + 1])) << "after row " << k;
    }
}

// The line widths 12 and 10 make a row of samples spread over several lines, so restart points
// fall inside lines. RawPbmLarge has 250 bytes a row and 7500 in all, and RawPpmLarge, with two
// bytes a sample, 1998 a row; both exceed the 2048 bytes asked of the host in one read.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, RestoreFromEveryPoint,
    ::testing::Values(
        RestoreCase{"PlainPbm", 1, 9, 4, 1, Options()},
        RestoreCase{"PlainPbmNoSeparators", 1, 9, 4, 1, Options(70, false, false)},
        RestoreCase{"PlainPbmNoFinalNewline", 1, 5, 3, 1, Options(70, false, true, false)},
        RestoreCase{"PlainPgm", 2, 7, 4, 255, Options(70, true)},
        RestoreCase{"PlainPgmWrappedRows", 2, 9, 5, 1000, Options(12)},
        RestoreCase{"PlainPgmNoFinalNewline", 2, 3, 3, 255, Options(70, false, true, false)},
        RestoreCase{"PlainPgmMaxval15", 2, 7, 4, 15, Options()}, RestoreCase{"PlainPgmMaxval1", 2, 5, 4, 1, Options()},
        RestoreCase{"PlainPpm", 3, 5, 4, 100, Options(10)}, RestoreCase{"RawPbm", 4, 13, 4, 1, Options()},
        RestoreCase{"RawPgm", 5, 7, 4, 255, Options(70, true)}, RestoreCase{"RawPgmMaxval15", 5, 7, 4, 15, Options()},
        RestoreCase{"RawPgm16Bit", 5, 5, 4, 1000, Options()}, RestoreCase{"RawPpm", 6, 3, 4, 255, Options()},
        RestoreCase{"RawPpm16Bit", 6, 3, 4, 65535, Options()},
        // Files of several buffers, so that restores seek the host and rows straddle refills.
        RestoreCase{"PlainPbmLarge", 1, 100, 50, 1, Options()},
        RestoreCase{"PlainPgmLarge", 2, 300, 10, 255, Options()},
        RestoreCase{"PlainPpmLarge", 3, 90, 20, 65535, Options()},
        RestoreCase{"RawPbmLarge", 4, 2000, 30, 1, Options()}, RestoreCase{"RawPgmLarge", 5, 700, 12, 255, Options()},
        RestoreCase{"RawPpmLarge", 6, 333, 9, 1000, Options()}),
    CaseName());

TEST(Restore, InsideTheBufferAsksTheHostNothing) {
    const std::string file = "P5\n2 3\n255\n\x01\x02\x03\x04\x05\x06";
    TestInstance session(file);
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, KT_FILE_ID_PGM, 3);
    ASSERT_EQ(points.size(), 4u);
    GoOn(session);
    session.so.clear();
    // Must come after the recording pass, whose own tell and read would otherwise appear in the
    // list.
    session.file.clearCalls();
    ASSERT_EQ(session.restore(points[1]), 0);
    ASSERT_EQ(session.read(), 0);
    // Point 1 is byte 13, the 11 header bytes plus a row of two, so the second and third rows
    // follow.
    EXPECT_EQ(session.so.rows(), (Rows{{3, 4}, {5, 6}}));
    EXPECT_EQ(Describe(session.file.calls()), "");
}

TEST(Restore, OutsideTheBufferSeeksTheHostOnce) {
    std::mt19937 rng(3);
    const PnmImage image = RandomImage(rng, 5, 100, 50, 255);  // 5014 bytes
    TestInstance session(WritePnm(image));
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, KT_FILE_ID_PGM, 50);
    ASSERT_EQ(points.size(), 51u);
    // The header "P5\n100 50\n255\n" takes 14 bytes and three rows take 300. By the end of the
    // image the buffer has moved on past that place.
    ASSERT_EQ(points[3].position, 314u);
    GoOn(session);
    session.so.clear();
    session.file.clearCalls();
    ASSERT_EQ(session.restore(points[3]), 0);
    // Checked before the read, which shows that the restore itself seeks and does not put it off;
    // the count after the read shows that no second seek follows.
    EXPECT_EQ(Describe(session.file.calls()), Describe({SeekCall(314)}));
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.rows(), RowsFrom(ExpectedRows(image), 3));
    EXPECT_EQ(session.file.countOf(HostCall::Seek), 1u) << Describe(session.file.calls());
}

// ---- Copying the record out and in ---------------------------------------------------------------

TEST(RestartRecord, CopyOutAndBackInChangesNothing) {
    std::mt19937 rng(4);
    const PnmImage image = RandomImage(rng, 3, 4, 5, 255);
    TestInstance session(WritePnm(image));
    session.so.stopAfterRows({2});
    ASSERT_EQ(session.open(KT_FILE_ID_PPM), 0);
    session.section();
    ASSERT_EQ(session.read(), 0);
    // Reading advances the row in the record, while tell writes the position, so the copy needs
    // this call first to hold a matching pair.
    ASSERT_EQ(session.tell(), 0);
    const SaveData copy = SavedRecord(session.proc);
    session.file.clearCalls();
    KtSetData(&copy, session.proc);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(copy));
    EXPECT_EQ(Describe(session.file.calls()), "") << "copying the record in does not move the file";
    ASSERT_EQ(session.read(), 0);
    // The rows of both reads are collected without a clear between them, so a repeated or skipped
    // row would show.
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
}

TEST(RestartRecord, CopyingInDoesNotMoveTheFile) {
    TestInstance session("P5\n2 3\n255\n\x01\x02\x03\x04\x05\x06");
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, KT_FILE_ID_PGM, 3);
    ASSERT_EQ(points.size(), 4u);
    // The copy holds position 13 and row 1. The tell that follows overwrites the position with 17,
    // where the file stands, and keeps the row.
    KtSetData(&points[1], session.proc);
    EXPECT_EQ(session.tell(), 0);
    // The row comes from the copy; the position is still that of the end of the image.
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(MakeSaveData(points[3].position, 1)));
}

TEST(RestartRecord, SpareBytesAndRowComeBackAsStored) {
    TestInstance session("P5\n2 3\n255\n\x01\x02\x03\x04\x05\x06");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    // Byte 11 is where the open left the file, so the seek and tell below must give back the same
    // record. The two spare bytes differ and are not zero, so swapping or clearing them would be
    // noticed.
    const SaveData stored = MakeSaveData(11, 0, 0x5A, 0xC3);
    KtSetData(&stored, session.proc);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(stored));

    // Tell, seek and read leave the spare bytes alone; seek and tell leave the row alone.
    ASSERT_EQ(session.seek(), 0);
    ASSERT_EQ(session.tell(), 0);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(stored));
    session.section();
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.read(), 0);
    ASSERT_EQ(session.tell(), 0);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(MakeSaveData(13, 1, 0x5A, 0xC3)));

    // Position 7 is not sought: tell replaces it with 13, while row 2 and the new spare bytes
    // stay.
    const SaveData odd = MakeSaveData(7, 2, 0xFF, 0x01);
    KtSetData(&odd, session.proc);
    ASSERT_EQ(session.tell(), 0);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(MakeSaveData(13, 2, 0xFF, 0x01)));
}

// ---- Restores that cannot help -------------------------------------------------------------------

TEST(Restore, FailedHostSeekReportsFailureAndReadingRecovers) {
    std::mt19937 rng(8);
    const PnmImage image = RandomImage(rng, 5, 100, 50, 255);  // 5014 bytes
    const Rows want = ExpectedRows(image);
    TestInstance session(WritePnm(image));
    const std::vector<SaveData> points = ReadRecordingEveryPoint(session, KT_FILE_ID_PGM, 50);
    ASSERT_EQ(points.size(), 51u);
    GoOn(session);

    session.file.failAll(HostCall::Seek);
    EXPECT_EQ(session.restore(points[3]), -1);
    // Asks the inner function directly for the reason behind the -1. It has to run while seeks
    // still fail.
    EXPECT_EQ(ktpnm::ReturnToPosition(session.proc), Reason::kSeekFailed);
    session.file.failAll(HostCall::Seek, false);
    // The local file stands at the point all the same, and the next read seeks the host there again.
    EXPECT_EQ(Fields(session.saved()), Fields(points[3]));
    session.so.clear();
    session.file.clearCalls();
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), RowsThenEnd(47));
    EXPECT_EQ(session.so.rows(), RowsFrom(want, 3));
    const std::vector<HostCallRecord> &calls = session.file.calls();
    // Guards the three indexed accesses below.
    ASSERT_GE(calls.size(), 3u);
    // The failed seeks left the host at the end, 5014, so the read finds it there, seeks to 314
    // and refills the buffer.
    EXPECT_EQ(Describe({calls[0], calls[1], calls[2]}),
              Describe({TellCall(5014), SeekCall(points[3].position), ReadCall(2048)}));
}

// ---- Tell and seek without a local file ----------------------------------------------------------

struct NoLocalFileCase {
    const char *name;
    bool seek;               // KtStreamSeek, else KtStreamTell
    bool refusedIdentifier;  // an open refused by identifier came first, else no open at all
    friend void PrintTo(const NoLocalFileCase &c, std::ostream *os) { *os << c.name; }
};

class WithoutLocalFile : public ::testing::TestWithParam<NoLocalFileCase> {};

TEST_P(WithoutLocalFile, FailsTouchingNothingAndTheInstanceStillOpens) {
    const NoLocalFileCase &c = GetParam();
    TestInstance session("P5 2 1 255\n\x01\x02");
    if (c.refusedIdentifier) {
        ASSERT_EQ(session.open(1500), -1);
    }
    // Values that differ from a fresh record, so that a failing call that wrote to it would be
    // caught.
    const SaveData point{7, 3, {1, 2}};
    KtSetData(&point, session.proc);

    // Checks the inner function for its reason and then the session's call for its -1, so the
    // failure is also shown to repeat unchanged.
    EXPECT_EQ(c.seek ? ktpnm::ReturnToPosition(session.proc) : ktpnm::RecordPosition(session.proc),
              Reason::kNoLocalFile);
    EXPECT_EQ(c.seek ? session.seek() : session.tell(), -1);
    EXPECT_TRUE(session.file.calls().empty()) << Describe(session.file.calls());
    EXPECT_TRUE(session.so.events().empty()) << session.so.trace();
    SaveData after{};
    KtGetData(&after, session.proc);
    EXPECT_EQ(Fields(after), Fields(point));

    // The record still says row 3 when this open starts, yet the image has one row; delivering it
    // shows that the open does not carry the old row on.
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.so.rows(), (std::vector<std::vector<uint8_t>>{{1, 2}}));
}

// Covers both calls in both states, since an open refused for its identifier must leave the
// instance as unable to tell or seek as one not opened at all.
INSTANTIATE_TEST_SUITE_P(TellAndSeek, WithoutLocalFile,
                         ::testing::Values(NoLocalFileCase{"TellNeverOpened", false, false},
                                           NoLocalFileCase{"TellAfterRefusedIdentifier", false, true},
                                           NoLocalFileCase{"SeekNeverOpened", true, false},
                                           NoLocalFileCase{"SeekAfterRefusedIdentifier", true, true}),
                         CaseName());

}  // namespace
}  // namespace kttest
