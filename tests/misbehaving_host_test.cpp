// Hosts that misbehave as real ones do: that move their file and then cannot seek back, that close
// the stream from inside a routine the row loop called, that pass null where a record belongs, that
// call the decoder's steps before any open, and that open again or free the instance without a
// close. None of them is ended, and none gets a row made of bytes from outside the image data.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "instance/proc_data.h"
#include "platform/memory.h"
#include "support/filter_session.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"
#include "support/records.h"

namespace kttest {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;

PnmImage Random(int type, uint32_t width, uint32_t height, uint32_t maxval) {
    std::mt19937 rng(16);
    return RandomImage(rng, type, width, height, maxval);
}

Rows FirstRows(const PnmImage &image, size_t count) {
    Rows rows = ExpectedRows(image);
    rows.resize(count);
    return rows;
}

// ---- A host that moves its file and cannot seek back ---------------------------------------------

// A raw PGM of 4096 x 4: row 0 ends inside the third buffer, so row 1 needs a refill.
const PnmImage kWideRows = Random(5, 4096, 4, 255);

// Opens the wide image for a host that stops after every row, and reads row 0.
void ReadRowZero(FilterSession &session) {
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    ASSERT_EQ(session.read(), 0);
    ASSERT_EQ(session.file.position(), 3 * KT_LOCAL_BUFFER_SIZE);
}

// The host moves its file to the start between the reads and its next seek fails: the refill reads
// nothing from there, and the read reports the data error instead of a row half made of the header
// and row 0.
TEST(HostMovesItsFile, AndCannotSeekBackGetsADataErrorNotARowFromElsewhere) {
    FilterSession session(WritePnm(kWideRows));
    ReadRowZero(session);
    session.file.moveTo(0);
    session.file.failCall(HostCall::Seek, 0);
    session.file.clearCalls();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(Describe(session.file.calls()), Describe({TellCall(0), Failed(SeekCall(3 * KT_LOCAL_BUFFER_SIZE))}));
    EXPECT_EQ(session.so.rows(), FirstRows(kWideRows, 1));
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 error2");
    EXPECT_EQ(SavedRecord(session.proc).row, 1);

    // The error is the stream's now, even though the host's seek works again.
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "error2");
}

// The same host whose seek back works gets every row, as before.
TEST(HostMovesItsFile, AndSeeksBackGetsEveryRow) {
    FilterSession session(WritePnm(kWideRows));
    ReadRowZero(session);
    for (uint32_t call = 0; call < kWideRows.height; ++call) {
        session.file.moveTo(0);
        ASSERT_EQ(session.read(), 0);
    }
    EXPECT_EQ(session.so.rows(), ExpectedRows(kWideRows));
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
}

// A host that can neither tell nor seek, as a stream, is read straight through: nothing is known of
// where it stands, so its failed seeks are no error.
TEST(HostThatCanNeitherTellNorSeek, IsReadStraightThrough) {
    const PnmImage images[] = {Random(5, 700, 9, 255), Random(6, 300, 5, 65535), Random(2, 40, 30, 1000),
                               Random(4, 1000, 40, 1)};
    for (const PnmImage &image : images) {
        for (uint32_t bytesPerRead : {uint32_t{KT_LOCAL_BUFFER_SIZE}, 1000u, 7u}) {
            SCOPED_TRACE("P" + std::to_string(image.type) + ", " + std::to_string(bytesPerRead) + " bytes per read");
            FilterSession session(WritePnm(image));
            session.file.failAll(HostCall::Tell);
            session.file.failAll(HostCall::Seek);
            session.file.setBytesPerRead(bytesPerRead);
            EXPECT_EQ(session.readAll(IdentifierForVariant(image.type)), 0);
            EXPECT_EQ(session.so.rows(), ExpectedRows(image));
            EXPECT_TRUE(session.so.errorCodes().empty());
            EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
        }
    }
}

// ---- A close from inside a routine the row loop called ---------------------------------------------

enum class Inside { PutRow, Notice };

struct CloseCase {
    const char *name;
    Inside inside;
    bool refusedReopen;  // the host opens again after the close, and is refused
};

void PrintTo(const CloseCase &c, std::ostream *out) { *out << c.name; }

class CloseFromInside : public ::testing::TestWithParam<CloseCase> {};

// At the third row the host closes the stream: the read ends with -1 and delivers nothing more, and
// every later read returns -1 without a call to the host.
TEST_P(CloseFromInside, EndsTheReadWithoutTouchingTheReleasedRowBuffer) {
    const CloseCase &c = GetParam();
    constexpr size_t kThirdRow = 3;
    for (int type = 1; type <= 6; ++type) {
        SCOPED_TRACE("P" + std::to_string(type));
        const PnmImage image = Random(type, 9, 6, type == 1 || type == 4 ? 1 : 255);
        FilterSession session(WritePnm(image));
        int32_t closed = -1;
        KtStatus reopened = 0;
        const auto closeAtThirdRow = [&](size_t rowsSoFar) {
            if (rowsSoFar != kThirdRow) return;
            closed = KtStreamClose(nullptr, session.proc);
            session.setOpen(false);
            // The header is sought where the row loop stands, inside the pixels: it is refused.
            if (c.refusedReopen) reopened = KtStreamOpen(session.local, KT_FILE_ID_PBM, 0, &session.info, session.proc);
        };
        if (c.inside == Inside::PutRow) {
            session.so.afterPutRow(closeAtThirdRow);
        } else {
            session.so.answerNotify([&](size_t rowsSoFar) -> int16_t {
                closeAtThirdRow(rowsSoFar);
                return 0;
            });
        }
        ASSERT_EQ(session.open(IdentifierForVariant(type)), 0);
        session.section();
        EXPECT_EQ(session.read(), -1);
        EXPECT_EQ(closed, 0);
        if (c.refusedReopen) {
            EXPECT_EQ(reopened, -1);
        }
        EXPECT_EQ(session.so.rows(), FirstRows(image, kThirdRow));
        const std::string last = c.inside == Inside::PutRow ? "row" : "row notify8";
        EXPECT_EQ(session.so.trace(), "begin4 info row notify8 row notify8 " + last);

        session.so.clear();
        session.file.clearCalls();
        EXPECT_EQ(session.read(), -1);
        EXPECT_TRUE(session.so.events().empty());
        EXPECT_TRUE(session.file.calls().empty());
        EXPECT_NE(KtStreamClose(nullptr, session.proc), 0) << "nothing is left to release";
    }
}

INSTANTIATE_TEST_SUITE_P(Routines, CloseFromInside,
                         ::testing::Values(CloseCase{"PutRow", Inside::PutRow, false},
                                           CloseCase{"Notice", Inside::Notice, false},
                                           CloseCase{"PutRowThenARefusedOpen", Inside::PutRow, true},
                                           CloseCase{"NoticeThenARefusedOpen", Inside::Notice, true}),
                         CaseName());

// ---- Null records and steps before any open ---------------------------------------------------------

struct MisuseCase {
    const char *name;
    std::function<void(FilterSession &)> call;  // asserts what the call returns
    bool setsStop;
};

void PrintTo(const MisuseCase &c, std::ostream *out) { *out << c.name; }

class MisuseBeforeAnyOpen : public ::testing::TestWithParam<MisuseCase> {};

// Each call returns what end of data gives, or -1, makes no host call, and leaves an instance that
// then opens and decodes normally.
TEST_P(MisuseBeforeAnyOpen, AnswersWithoutAHostCallAndTheInstanceStaysUsable) {
    const MisuseCase &c = GetParam();
    const PnmImage image = Random(3, 5, 4, 200);
    FilterSession session(WritePnm(image));
    c.call(session);
    EXPECT_TRUE(session.file.calls().empty()) << Describe(session.file.calls());
    EXPECT_TRUE(session.so.events().empty()) << session.so.trace();
    EXPECT_EQ(session.proc->stop, c.setsStop ? 1u : 0u);

    EXPECT_EQ(session.readAll(KT_FILE_ID_PPM), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MisuseBeforeAnyOpen,
    ::testing::Values(
        MisuseCase{"OpenWithoutALocalFile",
                   [](FilterSession &s) { EXPECT_EQ(KtStreamOpen(nullptr, KT_FILE_ID_PPM, 0, &s.info, s.proc), -1); },
                   false},
        MisuseCase{"OpenWithoutAFileInfo",
                   [](FilterSession &s) { EXPECT_EQ(KtStreamOpen(s.local, KT_FILE_ID_PPM, 0, nullptr, s.proc), -1); },
                   false},
        MisuseCase{"FirstNonWhitespace", [](FilterSession &s) { EXPECT_EQ(iGetFirstNonWS(s.proc), -1); }, false},
        MisuseCase{"Number", [](FilterSession &s) { EXPECT_EQ(dwGetInt(s.proc), 0u); }, true},
        MisuseCase{"Header", [](FilterSession &s) { GetPbmHeader(s.proc); }, true},
        MisuseCase{"Pixel", [](FilterSession &s) { EXPECT_EQ(dwGetPixel(s.proc), 0u); }, false}),
    CaseName());

// The pixel step of an instance that holds the fields of a header but no local file answers as it
// does at the end of the data.
TEST(MisuseBeforeAnyOpen, PixelStepWithoutALocalFileAnswersAsAtTheEndOfData) {
    const char *const headers[] = {"P1 3 1\n", "P2 3 1 255\n", "P3 3 1 1000\n",
                                   "P4 3 1\n", "P5 3 1 255\n", "P6 3 1 65535\n"};
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        FilterSession atTheEnd(header);
        ASSERT_EQ(atTheEnd.open(IdentifierForVariant(header[1] - '0')), 0);
        const uint32_t want = dwGetPixel(atTheEnd.proc);

        FilterSession withoutFile(header);
        ASSERT_EQ(withoutFile.open(IdentifierForVariant(header[1] - '0')), 0);
        withoutFile.proc->localFile = nullptr;  // what InitProcData leaves, with the fields kept
        withoutFile.file.clearCalls();
        EXPECT_EQ(dwGetPixel(withoutFile.proc), want);
        EXPECT_EQ(withoutFile.proc->stop, atTheEnd.proc->stop);
        EXPECT_TRUE(withoutFile.file.calls().empty()) << Describe(withoutFile.file.calls());
    }
}

// A refused null record leaves an open stream as it was: its rows go on.
TEST(MisuseWhileOpen, NullRecordsLeaveTheOpenStreamReading) {
    const PnmImage image = Random(5, 6, 4, 255);
    FilterSession session(WritePnm(image));
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(KtStreamOpen(nullptr, KT_FILE_ID_PGM, 0, &session.info, session.proc), -1);
    EXPECT_EQ(KtStreamOpen(session.local, KT_FILE_ID_PGM, 0, nullptr, session.proc), -1);
    session.so.answerNotify([](size_t) -> int16_t { return 0; });
    EXPECT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
}

// ---- An open or a free without a close ---------------------------------------------------------------

// The blocks the library holds on this thread, counted by the test build's memory layer.
size_t BlocksHeld() { return ktpnm::MemBlocksHeld(); }

// A second open of an open instance gives up the first row buffer and reads the second image; the
// close then releases the one buffer left.
TEST(OpenWithoutAClose, ReleasesTheEarlierRowBuffer) {
    const PnmImage first = Random(6, 30, 3, 255);
    const PnmImage second = Random(5, 50, 4, 255);
    const size_t before = BlocksHeld();
    {
        FilterSession session(WritePnm(first) + WritePnm(second));
        const size_t withoutStream = BlocksHeld();
        session.so.stopAfterEveryRow();
        ASSERT_EQ(session.open(KT_FILE_ID_PPM), 0);
        session.section();
        for (uint32_t row = 0; row <= first.height; ++row) ASSERT_EQ(session.read(), 0);
        EXPECT_EQ(session.so.rows(), ExpectedRows(first));
        EXPECT_EQ(BlocksHeld(), withoutStream + 1);

        session.so.clear();
        EXPECT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
        EXPECT_EQ(session.so.rows(), ExpectedRows(second));
        EXPECT_EQ(BlocksHeld(), withoutStream + 1) << "one row buffer, the second open's";
        EXPECT_EQ(session.close(), 0);
        EXPECT_NE(session.close(), 0) << "a closed instance has nothing to release";
        EXPECT_EQ(BlocksHeld(), withoutStream);
    }
    EXPECT_EQ(BlocksHeld(), before);
}

// A free of an instance that was never closed releases its row buffer with it.
TEST(FreeWithoutAClose, ReleasesTheRowBuffer) {
    const PnmImage image = Random(2, 8, 5, 1000);
    const size_t before = BlocksHeld();
    for (bool readToTheEnd : {false, true}) {
        SCOPED_TRACE(readToTheEnd ? "after the last row" : "after the first row");
        MemoryHostFile file(WritePnm(image));
        SoRecorder so;
        ProcData *proc = KtAllocProc();
        ASSERT_NE(proc, nullptr);
        LocalFile *local = nullptr;
        KtLocalUp(file.host(), &local, proc);
        so.install(proc);
        if (!readToTheEnd) so.stopAfterEveryRow();
        FileInfo info{};
        ASSERT_EQ(KtStreamOpen(local, KT_FILE_ID_PGM, 0, &info, proc), 0);
        KtStreamSection(nullptr, proc);
        ASSERT_EQ(KtStreamRead(nullptr, proc), 0);
        EXPECT_EQ(so.rows(), FirstRows(image, readToTheEnd ? image.height : 1));
        HostFile *host = nullptr;
        KtLocalDown(local, &host);
        KtFreeProc(proc);
        EXPECT_EQ(BlocksHeld(), before);
    }
}

// ---- Another header read into an open instance ----------------------------------------------------

// Where the host reads the next header into the open instance with GetPbmHeader.
enum class ReReadAt { BeforeTheFirstRead, InsideBeginSection, InsideSetImageInfo, InsidePutRow, InsideNotice };

struct ReReadCase {
    const char *name;
    std::string header;  // the header read into the open instance; the pixels that follow it come after
    bool fits;           // it holds the fields of the open's header
};

void PrintTo(const ReReadCase &c, std::ostream *out) { *out << c.name; }

class HeaderReadIntoAnOpenInstance : public ::testing::TestWithParam<ReReadCase> {};

// The open's header is a raw PGM of 4 x 3, maxval 200. A header read into the open instance that
// changes any of its fields makes the next read fail at once, before a byte is read: no row, code 2
// and -1, and so every read after it. A header of the same fields changes nothing the buffer was
// made for, and the rows go on from after it.
TEST_P(HeaderReadIntoAnOpenInstance, FailsTheNextReadWithoutARowUnlessItFits) {
    const ReReadCase &c = GetParam();
    const std::string opened = "P5 4 3 200\n";
    const std::string rowZero = "ABCD";
    const std::string pixels(size_t{1} << 20, 'x');
    for (ReReadAt at : {ReReadAt::BeforeTheFirstRead, ReReadAt::InsideBeginSection, ReReadAt::InsideSetImageInfo,
                        ReReadAt::InsidePutRow, ReReadAt::InsideNotice}) {
        const bool afterRowZero = at == ReReadAt::InsidePutRow || at == ReReadAt::InsideNotice;
        SCOPED_TRACE("at " + std::to_string(static_cast<int>(at)));
        FilterSession session(opened + (afterRowZero ? rowZero : "") + c.header + pixels);
        bool reRead = false;
        session.so.afterEveryCall([&](SoCall call) {
            const bool now = (at == ReReadAt::InsideBeginSection && call == SoCall::BeginSection) ||
                             (at == ReReadAt::InsideSetImageInfo && call == SoCall::SetImageInfo) ||
                             (at == ReReadAt::InsidePutRow && call == SoCall::PutRow) ||
                             (at == ReReadAt::InsideNotice && call == SoCall::Notify);
            if (!now || reRead) return;
            reRead = true;
            GetPbmHeader(session.proc);
        });
        ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
        EXPECT_EQ(session.section(), 0);
        if (at == ReReadAt::BeforeTheFirstRead) {
            GetPbmHeader(session.proc);
            reRead = true;
        }
        // A header that does not fit marks the instance at once, as a data error does.
        if (reRead) {
            EXPECT_EQ(session.proc->stop, c.fits ? 0u : 1u);
        }
        const std::string before = afterRowZero ? "begin4 info row notify8 " : "begin4 info ";
        if (c.fits) {
            EXPECT_EQ(session.read(), 0);
            EXPECT_TRUE(reRead);
            EXPECT_EQ(session.so.rows().size(), 3u);
            // The pixels after the header, scaled from maxval 200.
            EXPECT_EQ(session.so.rows().back(), std::vector<uint8_t>(4, 'x' * 255 / 200)) << "the rows go on after it";
            EXPECT_EQ(session.so.countNotify(KT_NOTIFY_ROW_DONE), 3u);
            EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
            EXPECT_TRUE(session.so.errorCodes().empty());
            continue;
        }
        session.file.clearCalls();
        EXPECT_EQ(session.read(), -1);
        EXPECT_TRUE(reRead);
        EXPECT_EQ(session.so.trace(), before + "error2");
        EXPECT_TRUE(session.file.calls().empty()) << Describe(session.file.calls());
        EXPECT_EQ(SavedRecord(session.proc).row, afterRowZero ? 1 : 0);

        // The error sticks, as any data error does.
        session.so.clear();
        EXPECT_EQ(session.read(), -1);
        EXPECT_EQ(session.so.trace(), "error2");
        EXPECT_TRUE(session.file.calls().empty()) << Describe(session.file.calls());
        EXPECT_EQ(session.close(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderReadIntoAnOpenInstance,
                         ::testing::Values(ReReadCase{"WiderRows", "P5 9000 1 200\n", false},
                                           ReReadCase{"RowsOfAMegabyte", "P5 900000 1 200\n", false},
                                           ReReadCase{"OtherVariantOfTheSameRowSize", "P2 4 3 200\n", false},
                                           ReReadCase{"ColourOfTheSameWidth", "P6 4 3 200\n", false},
                                           ReReadCase{"Taller", "P5 4 7 200\n", false},
                                           ReReadCase{"OtherMaxval", "P5 4 3 100\n", false},
                                           ReReadCase{"OtherDepthOfTheSameRowSize", "P5 8 3 15\n", false},
                                           ReReadCase{"NarrowerRows", "P5 1 3 200\n", false},
                                           ReReadCase{"SameFields", "P5\n4 3\n200\n", true}),
                         CaseName());

// A restore and the next open of a file of two images are no header read into an open instance:
// both read as before.
TEST(HeaderReadIntoAnOpenInstance, RestoreAndTheNextOpenReadAsBefore) {
    const PnmImage first = Random(5, 6, 3, 200);
    const PnmImage second = Random(5, 9, 2, 100);
    FilterSession session(WritePnm(first) + WritePnm(second));
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    const SaveData start = session.saved();
    ASSERT_EQ(session.read(), 0);
    ASSERT_EQ(session.restore(start), 0);
    ASSERT_EQ(session.read(), 0);
    Rows twice = ExpectedRows(first);
    for (const auto &row : ExpectedRows(first)) twice.push_back(row);
    EXPECT_EQ(session.so.rows(), twice);
    ASSERT_EQ(session.close(), 0);
    session.so.clear();
    EXPECT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(second));
}

// ---- The instance cleared from inside a routine, or while open ----------------------------------------

struct ClearCase {
    const char *name;
    SoCall inside;
    int32_t code;       // the routine's code, where it has one
    bool truncated;     // the file ends inside row 1, so that the read reports a data error
    const char *trace;  // what the host sees, the section included
    KtStatus read;      // what the read that clears returns
};

void PrintTo(const ClearCase &c, std::ostream *out) { *out << c.name; }

class ClearFromInside : public ::testing::TestWithParam<ClearCase> {};

// InitProcData from inside any routine the section or the read calls: the call ends and calls
// nothing more, the row buffer is released with the private state, and every later read returns -1
// without a call.
TEST_P(ClearFromInside, EndsTheCallAndReleasesTheRowBuffer) {
    const ClearCase &c = GetParam();
    const PnmImage image = Random(5, 6, 3, 255);
    std::string file = WritePnm(image);
    if (c.truncated) file.resize(file.size() - 2 * image.width + 1);
    FilterSession session(file);
    const size_t withoutStream = BlocksHeld();
    bool cleared = false;
    session.so.afterEveryCall([&](SoCall call) {
        if (cleared || call != c.inside) return;
        const SoEvent &event = session.so.events().back();
        if (call == SoCall::Notify && event.code != c.code) return;
        cleared = true;
        EXPECT_EQ(InitProcData(session.proc), 0);
        session.setOpen(false);
    });
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.section(), 0);
    const KtStatus read = session.read();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(session.so.trace(), c.trace);
    EXPECT_EQ(BlocksHeld(), withoutStream) << "the row buffer is released";

    session.so.clear();
    session.file.clearCalls();
    EXPECT_EQ(session.read(), -1);
    EXPECT_TRUE(session.so.events().empty()) << session.so.trace();
    EXPECT_TRUE(session.file.calls().empty()) << Describe(session.file.calls());
    EXPECT_NE(KtStreamClose(nullptr, session.proc), 0) << "nothing is left to release";
}

INSTANTIATE_TEST_SUITE_P(Routines, ClearFromInside,
                         ::testing::Values(ClearCase{"BeginSection", SoCall::BeginSection, 0, false, "begin4 info", -1},
                                           ClearCase{"SetImageInfo", SoCall::SetImageInfo, 0, false, "begin4 info", -1},
                                           ClearCase{"PutRow", SoCall::PutRow, 0, false, "begin4 info row", -1},
                                           ClearCase{"RowNotice", SoCall::Notify, KT_NOTIFY_ROW_DONE, false,
                                                     "begin4 info row notify8", -1},
                                           ClearCase{"ReportError", SoCall::ReportError, KT_ERROR_DATA_ENDED, true,
                                                     "begin4 info row notify8 error2", -1},
                                           ClearCase{"EndNotice", SoCall::Notify, KT_NOTIFY_END, false,
                                                     "begin4 info row notify8 row notify8 row notify8 notify2", 0}),
                         CaseName());

// InitProcData on an open instance releases its row buffer: the close then has nothing to release,
// and no read touches the buffer.
TEST(ClearWhileOpen, ReleasesTheRowBuffer) {
    const PnmImage image = Random(6, 40, 3, 255);
    FilterSession session(WritePnm(image));
    const size_t withoutStream = BlocksHeld();
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(KT_FILE_ID_PPM), 0);
    session.section();
    ASSERT_EQ(session.read(), 0);
    ASSERT_EQ(BlocksHeld(), withoutStream + 1);
    EXPECT_EQ(InitProcData(session.proc), 0);
    session.setOpen(false);
    EXPECT_EQ(BlocksHeld(), withoutStream);
    EXPECT_NE(KtStreamClose(nullptr, session.proc), 0);
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_TRUE(session.so.events().empty());
}

// ---- A host read that claims more than it was asked for ------------------------------------------------

// A host whose read at the end of its data stores 0xFFFFFFFF, as some I/O layers answer: that read
// has copied nothing, and the rows it would have held are a data error, never the stale buffer.
TEST(HostThatOverstatesItsCount, AtTheEndOfTheDataGetsADataError) {
    const PnmImage image = Random(5, 1024, 4, 255);
    std::string file = WritePnm(image);
    file.resize(file.size() - 2 * image.width);  // cut after two rows
    FilterSession session(file);
    session.file.setCountAtEnd(0xFFFFFFFFu);
    EXPECT_EQ(session.readAll(KT_FILE_ID_PGM), -1);
    EXPECT_EQ(session.so.rows(), FirstRows(image, 2));
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 row notify8 error2");

    // Inside the header it refuses the open.
    FilterSession header("P5 1024 4");
    header.file.setCountAtEnd(0xFFFFFFFFu);
    EXPECT_EQ(header.open(KT_FILE_ID_PGM), -1);
}

// ---- Width 0 with the stop flag already set -----------------------------------------------------------

// A row of no pixels reads nothing, so a stop flag that an exported step set before the read fails
// no row: each of the three 0-byte rows comes with its notice, then the end notice.
TEST(WidthZeroRows, RowsAreDeliveredWhenTheStopFlagWasSetBeforeTheRead) {
    FilterSession session("P5 0 3 255\n");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    EXPECT_EQ(dwGetInt(session.proc), 0u);  // at the end of data
    ASSERT_NE(session.proc->stop, 0u);
    session.so.clear();
    EXPECT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "row notify8 row notify8 row notify8 notify2");
    EXPECT_EQ(session.so.rows(), Rows(3));
    EXPECT_EQ(SavedRecord(session.proc).row, 3);
}

// Every image of width 1 or more fails at its first row once the flag is set, even where its pixels
// are there to read: here the steps read to the end and the host restores the point after the header.
TEST(WidthZeroRows, AnyWiderImageFailsAtItsFirstRowOnceTheStopFlagIsSet) {
    FilterSession session("P5 1 3 255\n123");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    const SaveData afterHeader = session.saved();
    dwGetInt(session.proc);
    dwGetInt(session.proc);
    ASSERT_NE(session.proc->stop, 0u);
    ASSERT_EQ(session.restore(afterHeader), 0);
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "error2");
}

}  // namespace
}  // namespace kttest
