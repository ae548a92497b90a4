// The section announcement and the row loop: the image description, the order of the host calls,
// stopping and resuming, empty images, data that ends early and wide rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stream/rows.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"
#include "support/reasons.h"
#include "support/records.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

using ktpnm::Reason;

using Rows = std::vector<std::vector<uint8_t>>;

// The generator is created afresh from the seed on each call, so the same arguments rebuild the
// same image and a failing test can be repeated. Tests with equal arguments get equal samples.
// Pass another seed where two images must differ.
PnmImage Random(int type, uint32_t width, uint32_t height, uint32_t maxval, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    return RandomImage(rng, type, width, height, maxval);
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized test, so
// type 4 becomes "P4" with no separator.
std::string VariantName(const ::testing::TestParamInfo<int> &info) { return "P" + std::to_string(info.param); }

// "row notify8" repeated `rows` times.
std::string RowsTrace(size_t rows) {
    std::string trace;
    // The separator goes in front of each entry but the first, so two rows give "row notify8 row
    // notify8". Zero rows give an empty string; joined like the other traces it would leave two
    // spaces, so the height-zero test spells out its trace itself.
    for (size_t i = 0; i < rows; ++i) trace += (trace.empty() ? "" : " ") + std::string("row notify8");
    return trace;
}

// ---- The image description ---------------------------------------------------------------------------

struct InfoCase {
    const char *name;
    std::string header;
    uint32_t fileId;
    // The words compared with the announced image info. In the cases below the third and fifth are
    // the width and the fourth the height. The seventh is 24 for colour and 1 for bitmaps; for
    // grey it is 1 at maxval 1, 4 at maxvals 2 and 15, and 8 at maxvals 16 and above.
    ImageInfoWords want;
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints the
// parameter, so a failure shows the case name and not a dump of the structure.
void PrintTo(const InfoCase &c, std::ostream *out) { *out << c.name; }

class SectionInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(SectionInfo, DescribesTheImage) {
    const InfoCase &c = GetParam();
    TestInstance session(c.header);
    ASSERT_EQ(session.open(c.fileId), 0);
    // Opening the file already makes host file calls. They are dropped here so that the last check
    // of this test sees only what the section call does.
    session.file.clearCalls();
    EXPECT_EQ(session.section(), 0);
    // This has to be a fatal check: the next line takes event 1, which exists and is the image
    // info only if the trace is exactly these two calls.
    ASSERT_EQ(session.so.trace(), "begin4 info");
    EXPECT_EQ(Words(session.so.events()[1].info), c.want);
    EXPECT_EQ(Describe(session.file.calls()), "") << "the section reads no file data";
}

// Width and height differ so that a swapped word shows.
INSTANTIATE_TEST_SUITE_P(
    KindsAndDepths, SectionInfo,
    ::testing::Values(
        InfoCase{"RawPpm2x2", "P6\n2 2\n255\n", KT_FILE_ID_PPM, {52, 0x10, 2, 2, 2, 1, 24, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PlainPpmMaxval1", "P3\n5 3\n1\n", KT_FILE_ID_PPM, {52, 0x10, 5, 3, 5, 1, 24, 1, 0, 0, 0, 0, 0}},
        InfoCase{"RawPpm16Bit", "P6\n5 3\n65535\n", KT_FILE_ID_PPM, {52, 0x10, 5, 3, 5, 1, 24, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PlainPbm", "P1\n5 3\n", KT_FILE_ID_PBM, {52, 0x44, 5, 3, 5, 1, 1, 1, 0, 0, 0, 0, 0}},
        InfoCase{"RawPbm", "P4\n5 3\n", KT_FILE_ID_PBM, {52, 0x44, 5, 3, 5, 1, 1, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PgmMaxval255", "P5\n5 3\n255\n", KT_FILE_ID_PGM, {52, 2, 5, 3, 5, 1, 8, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PgmMaxval16", "P2\n5 3\n16\n", KT_FILE_ID_PGM, {52, 2, 5, 3, 5, 1, 8, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PgmMaxval1000", "P5\n5 3\n1000\n", KT_FILE_ID_PGM, {52, 2, 5, 3, 5, 1, 8, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PgmMaxval15", "P5\n5 3\n15\n", KT_FILE_ID_PGM, {52, 2, 5, 3, 5, 1, 4, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PgmMaxval2", "P2\n5 3\n2\n", KT_FILE_ID_PGM, {52, 2, 5, 3, 5, 1, 4, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PgmMaxval1", "P5\n5 3\n1\n", KT_FILE_ID_PGM, {52, 4, 5, 3, 5, 1, 1, 1, 0, 0, 0, 0, 0}},
        InfoCase{"PlainPgmMaxval1", "P2\n5 3\n1\n", KT_FILE_ID_PGM, {52, 4, 5, 3, 5, 1, 1, 1, 0, 0, 0, 0, 0}}),
    CaseName());

TEST(Section, PassesKindFourAndTheUserValues) {
    TestInstance session("P5\n2 2\n255\n");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    // The count is checked fatally before the events are indexed and looped over; with an empty
    // list the loop below would pass without checking anything.
    ASSERT_EQ(session.so.events().size(), 2u);
    const SoEvent &begin = session.so.events()[0];
    EXPECT_EQ(begin.call, SoCall::BeginSection);
    EXPECT_EQ(begin.code, KT_SECTION_KIND_IMAGE);
    EXPECT_EQ(begin.extra[0], 0);
    EXPECT_EQ(begin.extra[1], 0);
    // The host's two user values must come back unchanged with both calls, not just with the
    // first.
    for (const SoEvent &event : session.so.events()) {
        EXPECT_EQ(event.user1, session.so.expectedUser1());
        EXPECT_EQ(event.user2, session.so.expectedUser2());
    }
}

// A second section call in the middle of an image repeats the announcement but must leave the read
// position alone. The trace shows it: one row before the repeat and two after it make up the
// height of 3, and the end notice comes once.
TEST(Section, BetweenRowsChangesNothing) {
    const PnmImage image = Random(2, 4, 3, 200);
    TestInstance session(WritePnm(image));
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    // The host answers the notice of row 1 with a stop, which leaves the image half read. A stop
    // is no failure, so the read still returns 0.
    session.so.stopAfterRows({1});
    ASSERT_EQ(session.read(), 0);
    // The state is copied before the repeated section call and compared field by field after it,
    // so a change in any compared field shows up even if the following rows happen to come out
    // right.
    const SaveData before = session.saved();
    EXPECT_EQ(session.section(), 0);
    EXPECT_EQ(Fields(session.saved()), Fields(before));
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 begin4 info row notify8 row notify8 notify2");
    // The recorder is never cleared in this test, so its rows come from both reads and together
    // must give the whole image.
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
}

// ---- The row loop ----------------------------------------------------------------------------------

TEST(RowLoop, CallsPutRowThenNotifyForEachRowThenTheEndNotice) {
    const PnmImage image = Random(5, 3, 4, 255);
    TestInstance session(WritePnm(image));
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.so.trace(), "begin4 info " + RowsTrace(4) + " notify2");
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
    // Both user values are checked on every event, including the end notice. The extra argument of
    // each notice must be 0 for row notices and the end notice alike.
    for (const SoEvent &event : session.so.events()) {
        EXPECT_EQ(event.user1, session.so.expectedUser1());
        EXPECT_EQ(event.user2, session.so.expectedUser2());
        if (event.call == SoCall::Notify) {
            EXPECT_EQ(event.extra[0], 0);
        }
    }
}

// The answers are chosen to expose a looser comparison with 1. A test for nonzero would stop at 2,
// a test of the lowest bit at -1, and a test of the low byte alone at 0x0101. The image has six
// rows, so each of the six answers is given to one row notice.
TEST(RowLoop, OnlyAnAnswerOfOneStops) {
    const PnmImage image = Random(6, 2, 6, 255);
    TestInstance session(WritePnm(image));
    const std::vector<int16_t> answers = {0, 2, -1, 8, 0x0101, 0x7FFF};
    // The count passed in already includes the row just delivered, so it starts at 1 and is
    // lowered by one to index the list. The remainder keeps the index in range for further
    // notices. The lambda holds a reference, so the list must live until the read is over.
    session.so.answerNotify([&answers](size_t rowsSoFar) { return answers[(rowsSoFar - 1) % answers.size()]; });
    ASSERT_EQ(session.readAll(KT_FILE_ID_PPM, 1), 0);
    EXPECT_EQ(session.so.trace(), "begin4 info " + RowsTrace(6) + " notify2");
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
}

// The parameter is the digit of the variant, 1 to 6, which also selects the file identifier to
// open with.
class StopAfterEveryRow : public ::testing::TestWithParam<int> {};

TEST_P(StopAfterEveryRow, DeliversOneRowPerCallAndTheEndNoticeOnTheNext) {
    const int type = GetParam();
    // Seven pixels take 7 bits at depth 1 and 28 bits at depth 4, so bitmap and grey rows end
    // inside a byte. Each resumed call must then start its row in a fresh output byte.
    const PnmImage image = Random(type, 7, 3, 15);
    TestInstance session(WritePnm(image));
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(IdentifierForVariant(type)), 0);
    session.section();
    // Drops the section's events, so that each trace in the loop holds only what one read call
    // sent.
    session.so.clear();
    for (uint16_t row = 1; row <= 3; ++row) {
        ASSERT_EQ(session.read(), 0);
        EXPECT_EQ(session.so.trace(), "row notify8") << "call " << row;
        // The saved counter is the number of rows delivered so far, and it is what the next call
        // resumes from: 1, 2 and 3 after the three calls.
        EXPECT_EQ(SavedRecord(session.proc).row, row);
        session.so.clear();
    }
    // The stop after row 3 ended the third call before the end notice was sent, so that notice is
    // left for this fourth call.
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "notify2");
    // Once all rows are out, every call sends the end notice alone.
    session.so.clear();
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "notify2");
}

// Compares contents where the previous test compares the order of calls. Thirteen pixels leave 3
// unused bits in a bitmap row, and maxval 100 makes grey and colour samples pass through scaling,
// so lost bits or skipped samples between calls would change the rows.
TEST_P(StopAfterEveryRow, RowsAreThoseOfAnUninterruptedRead) {
    const int type = GetParam();
    const PnmImage image = Random(type, 13, 5, 100);
    TestInstance session(WritePnm(image));
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.readAll(IdentifierForVariant(type)), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
}

// Range leaves out its upper end, so the types run from 1 to 6.
INSTANTIATE_TEST_SUITE_P(AllVariants, StopAfterEveryRow, ::testing::Range(1, 7), VariantName);

class EmptyImage : public ::testing::TestWithParam<int> {};

// With no rows to deliver, the loop goes straight to the end notice and the read succeeds. Reading
// again repeats the notice, as it does after an image with rows.
TEST_P(EmptyImage, HeightZeroSendsOnlyTheEndNotice) {
    const int type = GetParam();
    TestInstance session(WritePnm(Random(type, 4, 0, 255)));
    ASSERT_EQ(session.readAll(IdentifierForVariant(type)), 0);
    EXPECT_EQ(session.so.trace(), "begin4 info notify2");
    session.so.clear();
    EXPECT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "notify2");
}

// Width zero does not shorten the image: each row is still handed over and counted, only without
// bytes. Rows(3) is three empty rows, which differs from having no rows at all.
TEST_P(EmptyImage, WidthZeroStillDeliversEveryRow) {
    const int type = GetParam();
    TestInstance session(WritePnm(Random(type, 0, 3, 255)));
    ASSERT_EQ(session.readAll(IdentifierForVariant(type)), 0);
    EXPECT_EQ(session.so.trace(), "begin4 info " + RowsTrace(3) + " notify2");
    EXPECT_EQ(session.so.rows(), Rows(3));
    EXPECT_EQ(SavedRecord(session.proc).row, 3);
}

INSTANTIATE_TEST_SUITE_P(AllVariants, EmptyImage, ::testing::Range(1, 7), VariantName);

// The tallest image the 16-bit row counter can count: the loop ends at the last row, without wrapping.
TEST(RowLoop, TallestImageEndsAfterItsLastRow) {
    constexpr uint32_t kTallest = KT_MAX_HEIGHT;
    std::string file = "P5\n1 " + std::to_string(kTallest) + "\n255\n";
    // The pixel value follows from the row number, so the last row can be checked without keeping
    // a copy of the image. A period of 251 divides neither 256 nor 65536, so rows that far apart
    // carry different bytes. Maxval 255 passes them on unscaled.
    for (uint32_t row = 0; row < kTallest; ++row) file += static_cast<char>(row % 251);
    TestInstance session(file);
    ASSERT_EQ(session.readAll(KT_FILE_ID_PGM, 2), 0);
    const Rows rows = session.so.rows();
    ASSERT_EQ(rows.size(), kTallest);
    EXPECT_EQ(rows.back(), std::vector<uint8_t>{static_cast<uint8_t>((kTallest - 1) % 251)});
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    EXPECT_EQ(SavedRecord(session.proc).row, kTallest);
}

// ---- The row counter seen by the host ------------------------------------------------------------------

// Host routines that read the restart record while the filter calls them.
struct CounterProbe {
    // Not owned. It is set by install and must stay valid while the filter runs, because every
    // recorded entry reads the restart record through it.
    ProcData *proc = nullptr;
    // Set by a test before it reads; row notices are then answered with a stop.
    bool stopEveryRow = false;
    std::vector<std::string> seen;  // "put 0", "notify8 1", ...

    // Replaces the host routines of the session with the static ones below and passes the address
    // of this probe as the user values. The probe must therefore stay where it is, neither moved
    // nor destroyed, until the last read is over. The session's own recorder gets no rows or
    // notices from then on.
    void install(ProcData *target) {
        proc = target;
        // The cast removes the routine's type, so the compiler no longer checks its parameters.
        // PutRow and Notify must keep exactly the signatures with which the filter calls them.
        KtSetSoRtn(KT_SO_PUT_ROW, reinterpret_cast<KtRoutine>(&PutRow), proc);
        KtSetSoRtn(KT_SO_NOTIFY, reinterpret_cast<KtRoutine>(&Notify), proc);
        // The other routines would take these user values for a recorder's; they are not needed.
        KtSetSoRtn(KT_SO_BEGIN_SECTION, nullptr, proc);
        KtSetSoRtn(KT_SO_SET_IMAGE_INFO, nullptr, proc);
        KtSetSoRtn(KT_SO_REPORT_ERROR, nullptr, proc);
        // Widened to 64 bits first, so that the shift by 32 on the next line is also defined where
        // pointers have 32 bits; the upper half is then 0.
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
        KtSetUser(static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), proc);
    }

    // Undoes the split made in install: user1 is the lower half of the address and user2 the
    // upper. user2 is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // For example, user1 0x1000 and user2 0x7F give 0x7F00001000.
    static CounterProbe &From(uint32_t user1, uint32_t user2) {
        const uint64_t address = static_cast<uint64_t>(user2) << 32 | user1;
        return *reinterpret_cast<CounterProbe *>(static_cast<uintptr_t>(address));
    }
    // The counter is read at the moment of the callback, so each entry shows what a host would
    // find in the record just then, and not the value left after the read.
    void record(const std::string &what) { seen.push_back(what + " " + std::to_string(SavedRecord(proc).row)); }

    static void PutRow(const uint8_t *, uint32_t user1, uint32_t user2) { From(user1, user2).record("put"); }
    // Only a row notice is ever answered with a stop; the end notice gets 0 even when stopEveryRow
    // is set. The code goes into the entry, as in "notify8 1" or "notify2 3".
    static int16_t Notify(int32_t code, int32_t, uint32_t user1, uint32_t user2) {
        CounterProbe &self = From(user1, user2);
        self.record("notify" + std::to_string(code));
        return code == KT_NOTIFY_ROW_DONE && self.stopEveryRow ? KT_NOTIFY_STOP : 0;
    }
};

TEST(RowCounter, CountsTheRowDuringPutRowAndIncludesItDuringTheNotice) {
    TestInstance session(WritePnm(Random(4, 9, 3, 1)));
    CounterProbe probe;
    probe.install(session.proc);
    ASSERT_EQ(session.open(KT_FILE_ID_PBM), 0);
    ASSERT_EQ(session.read(), 0);
    // The counter moves between the two calls for a row: the first row is put while it is 0, and
    // its notice already sees 1. A host that saves the record during the notice therefore resumes
    // with the next row.
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"put 0", "notify8 1", "put 1", "notify8 2", "put 2", "notify8 3",
                                                    "notify2 3"}));
}

TEST(RowCounter, CarriesOverFromCallToCall) {
    TestInstance session(WritePnm(Random(1, 9, 2, 1)));
    CounterProbe probe;
    probe.install(session.proc);
    probe.stopEveryRow = true;
    ASSERT_EQ(session.open(KT_FILE_ID_PBM), 0);
    // Two rows with a stop after each need two calls, and the third sends only the end notice. The
    // entries go on from "notify8 1" to "put 1", so the second call neither repeats nor skips a
    // row.
    for (int call = 0; call < 3; ++call) ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"put 0", "notify8 1", "put 1", "notify8 2", "notify2 2"}));
}

// ---- Data that ends early --------------------------------------------------------------------------

struct TruncatedCase {
    const char *name;
    std::string file;  // two rows whose second one is cut short
    uint32_t fileId;
};

void PrintTo(const TruncatedCase &c, std::ostream *out) { *out << c.name; }

class TruncatedInSecondRow : public ::testing::TestWithParam<TruncatedCase> {};

// The complete first row is delivered and counted, then the error is reported and the read returns
// -1. The counter stays at 1 because the broken row is neither handed over nor counted, and
// closing still succeeds.
TEST_P(TruncatedInSecondRow, ReportsCodeTwoAndKeepsTheRowCounter) {
    const TruncatedCase &c = GetParam();
    TestInstance session(c.file);
    ASSERT_EQ(session.open(c.fileId), 0);
    session.section();
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "row notify8 error2") << "the partial row is not delivered";
    EXPECT_EQ(SavedRecord(session.proc).row, 1);
    // That the error then sticks is the business of sticky_error_test.cpp.
    EXPECT_EQ(session.close(), 0);
}

// Each file holds a whole first row and part of the second; RawPgm, for example, has 4 of its 6
// pixel bytes. RawPgm16 has zero bytes in its data, so its length is given: 12 header bytes and 7
// of the 8 pixel bytes make 19. Without the length the string would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, TruncatedInSecondRow,
    ::testing::Values(
        TruncatedCase{"PlainPbm", "P1\n3 2\n101\n1", KT_FILE_ID_PBM},
        TruncatedCase{"PlainPgm", "P2\n3 2\n255\n1 2 3\n4 5", KT_FILE_ID_PGM},
        TruncatedCase{"PlainPgmDepth1", "P2\n3 2\n1\n1 0 1\n0 1", KT_FILE_ID_PGM},
        TruncatedCase{"PlainPpm", "P3\n2 2\n255\n1 2 3 4 5 6\n7 8 9 10 11", KT_FILE_ID_PPM},
        TruncatedCase{"RawPbm", "P4\n10 2\n\xA5\xC0\x3C", KT_FILE_ID_PBM},
        TruncatedCase{"RawPgm", "P5\n3 2\n255\n\x01\x02\x03\x04", KT_FILE_ID_PGM},
        TruncatedCase{"RawPgm16", std::string("P5\n2 2\n1000\n\x00\x01\x00\x02\x00\x03\x00", 19), KT_FILE_ID_PGM},
        TruncatedCase{"RawPpm", "P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", KT_FILE_ID_PPM}),
    CaseName());

// A host read that fails inside the pixel data ends the image like the end of the file does.
TEST(DataError, FailedHostReadInsideThePixels) {
    // 4014 bytes: the first read holds the header, rows 0 to 19 and part of row 20.
    const PnmImage image = Random(5, 100, 40, 255);
    TestInstance session(WritePnm(image));
    // Reads are counted from 0, so this fails the second one. Rows 0 to 19 end at byte 14 + 20 *
    // 100 = 2014 and are complete after the first read; row 20 needs the read that fails.
    session.file.failCall(HostCall::Read, 1);
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), RowsTrace(20) + " error2");
    const Rows want = ExpectedRows(image);
    EXPECT_EQ(session.so.rows(), Rows(want.begin(), want.begin() + 20));
    EXPECT_EQ(SavedRecord(session.proc).row, 20);
}

// Why the row loop stops: hosts see -1, the library names the reason.
struct StopCase {
    const char *name;
    std::string file;
    uint32_t fileId;
    Reason want;
    // A plain function pointer is enough, because the lambdas in the cases capture nothing.
    void (*prepare)(TestInstance &session);  // how the host file behaves, set before the open
    bool closeFirst = false;                 // the host closes the stream before it reads
};

void PrintTo(const StopCase &c, std::ostream *out) { *out << c.name; }

class RowLoopStop : public ::testing::TestWithParam<StopCase> {};

// Runs two sessions through identical steps. One reads as a host does and sees only -1; the other
// calls DeliverRows directly, which returns the reason. Equal traces show that both ways tell the
// host the same.
TEST_P(RowLoopStop, FailsTheReadWithItsReason) {
    const StopCase &c = GetParam();
    TestInstance host(c.file);
    TestInstance inside(c.file);
    for (TestInstance *session : {&host, &inside}) {
        // Must come before the open, which already reads from the file and so uses up the first of
        // the counted reads.
        c.prepare(*session);
        // The result is not checked, because the RefusedOpen case needs this open to fail.
        session->open(c.fileId);
        session->section();
        if (c.closeFirst) session->close();
        // Removes whatever the preparation sent, so that the two traces compared below cover the
        // reading alone.
        session->so.clear();
    }
    EXPECT_EQ(host.read(), -1);
    EXPECT_EQ(ktpnm::DeliverRows(inside.proc), c.want);
    EXPECT_EQ(inside.so.trace(), host.so.trace());
}

// The header takes 11 bytes and each row 2, 15 bytes in all. The first 14 bytes thus end halfway
// through the second row, and the cases below use that length both to cut the file and to limit a
// read.
const std::string kTwoRows = std::string("P5\n2 2\n255\n") +
                             "\x01\x02"
                             "\x03\x04";

INSTANTIATE_TEST_SUITE_P(
    Reasons, RowLoopStop,
    ::testing::Values(StopCase{"DataEndsInTheSecondRow", kTwoRows.substr(0, 14), KT_FILE_ID_PGM, Reason::kDataEnded,
                               [](TestInstance &) {}},
                      StopCase{"ReadFailsInTheSecondRow", kTwoRows, KT_FILE_ID_PGM, Reason::kReadFailed,
                               [](TestInstance &s) {
                                   // The first read ends one byte short of the second row, which
                                   // forces a second read inside that row; the next line makes it
                                   // fail.
                                   s.file.setBytesPerRead(14);
                                   s.file.failCall(HostCall::Read, 1);
                               }},
                      StopCase{"DataAfterAnEmptyRead", kTwoRows, KT_FILE_ID_PGM, Reason::kDataEnded,
                               [](TestInstance &s) {
                                   s.file.setBytesPerRead(14);
                                   // The second read returns nothing although one byte is still
                                   // left in the file. An empty read counts as the end of the
                                   // data, not as a failed read.
                                   s.file.emptyRead(1);
                               }},
                      StopCase{"RefusedOpen", kTwoRows, KT_FILE_ID_PPM, Reason::kNotOpen, [](TestInstance &) {}},
                      StopCase{"Closed", kTwoRows, KT_FILE_ID_PGM, Reason::kNotOpen, [](TestInstance &) {}, true}),
    CaseName());

// A plain number that ends with the file ends normally, so a plain file whose last sample is its
// last byte delivers every row.
struct LastSampleCase {
    const char *name;
    PnmImage image;
};

void PrintTo(const LastSampleCase &c, std::ostream *out) { *out << c.name; }

class LastSampleAtEndOfFile : public ::testing::TestWithParam<LastSampleCase> {};

TEST_P(LastSampleAtEndOfFile, DeliversEveryRowWithOrWithoutAFinalLineFeed) {
    const PnmImage &image = GetParam().image;
    for (bool finalNewline : {false, true}) {
        PnmWriteOptions options;
        options.finalNewline = finalNewline;
        const std::string file = WritePnm(image, options);
        // Checks the writer first: if the option had no effect, both passes would test the same
        // file.
        ASSERT_EQ(file.back() == '\n', finalNewline);
        TestInstance session(file);
        EXPECT_EQ(session.readAll(IdentifierForVariant(image.type)), 0) << "final line feed: " << finalNewline;
        EXPECT_EQ(session.so.trace(), "begin4 info " + RowsTrace(image.height) + " notify2");
        EXPECT_EQ(session.so.rows(), ExpectedRows(image));
    }
}

// The last samples 40, 4 and 66 are chosen so that a lost final digit shows, and the bitmap ends
// in a 1 that would be missed.
INSTANTIATE_TEST_SUITE_P(PlainVariants, LastSampleAtEndOfFile,
                         ::testing::Values(LastSampleCase{"Pgm2x2Maxval255", PnmImage{2, 2, 2, 255, {10, 20, 30, 40}}},
                                           LastSampleCase{"Pgm2x2LastSampleOneDigit",
                                                          PnmImage{2, 2, 2, 255, {10, 20, 30, 4}}},
                                           LastSampleCase{"PgmMaxval1", PnmImage{2, 2, 2, 1, {1, 0, 0, 1}}},
                                           LastSampleCase{"Ppm", PnmImage{3, 1, 2, 255, {1, 2, 3, 4, 5, 66}}},
                                           LastSampleCase{"Pbm", PnmImage{1, 3, 2, 1, {1, 0, 1, 0, 1, 1}}}),
                         CaseName());

// ---- Rows wider than 65535 pixels ----------------------------------------------------------------

class WideRow : public ::testing::TestWithParam<int> {};

TEST_P(WideRow, IsReadWhole) {
    const int type = GetParam();
    // A width of 70000 cut to 16 bits would be 4464, which would give short rows and leave data
    // over. A row takes 8750 bytes as a bitmap, 70000 as grey and 210000 in colour.
    const PnmImage image = Random(type, 70000, 2, 255);
    TestInstance session(WritePnm(image));
    ASSERT_EQ(session.readAll(IdentifierForVariant(type)), 0);
    // The rows are compared inside EXPECT_TRUE so that a mismatch prints the short message and not
    // the contents of these long rows.
    EXPECT_TRUE(session.so.rows() == ExpectedRows(image)) << "rows differ";
    EXPECT_EQ(session.so.trace(), "begin4 info " + RowsTrace(2) + " notify2");
    EXPECT_EQ(SavedRecord(session.proc).row, 2) << "no bytes are left over for extra rows";
}

INSTANTIATE_TEST_SUITE_P(RawVariants, WideRow, ::testing::Values(4, 5, 6), VariantName);

}  // namespace
}  // namespace kttest
