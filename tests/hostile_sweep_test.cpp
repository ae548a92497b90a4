// Every entry point, with its arguments and with a null one where it takes a pointer, called once at
// every moment of a host's sequence: before any open, after each kind of refused open, while open,
// from inside each routine the filter calls, after a stop, a data error, the end and the close. The
// host then goes on as hosts do. Whatever was called, nothing is read or written outside a buffer
// (the sanitizer build of the suite sees every access), every status is one a host knows, no row is
// delivered that the stop flag forbids, and once the host has ended, every block is released.
//
// The image's rows are each a header of much wider rows, so that a header step called at a row
// boundary reads another header into the open instance.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "instance/proc_data.h"
#include "platform/memory.h"
#include "support/filter_session.h"

namespace kttest {
namespace {

const std::string kWideHeader = "P5 4000 1 200\n";  // 14 bytes: one row of the image
const std::string kImage = "P5 14 3 255\n" + kWideHeader + kWideHeader + kWideHeader;
const std::string kAfterImage = kWideHeader + std::string(4000, 'w');

// ---- The moments -----------------------------------------------------------------------------------

// Where in the sequence the call is made: between the host's calls, or inside one of the routines.
enum class At {
    AfterLocalUp,
    AfterOpen,  // whatever the open answered
    AfterSection,
    AfterFirstRead,  // the host stopped after the first row
    AfterLastRead,   // the image ended, or a data error did
    AfterClose,
    Inside,
};

struct Moment {
    const char *name;
    std::string file;
    uint32_t fileId;
    At at;
    SoCall inside = SoCall::Notify;  // with At::Inside
    int32_t code = 0;                // the routine's code, where it has one
    bool lessMemory = false;         // the open cannot have a block of more than 64 MiB
};

const Moment kMoments[] = {
    {"BeforeAnyOpen", kImage + kAfterImage, KT_FILE_ID_PGM, At::AfterLocalUp},
    {"AfterUnknownIdentifier", kImage + kAfterImage, 1500, At::AfterOpen},
    {"AfterNotNetpbm", "Q5 14 3 255\n" + kAfterImage, KT_FILE_ID_PGM, At::AfterOpen},
    {"AfterBadVariant", "P7 14 3 255\n" + kAfterImage, KT_FILE_ID_PGM, At::AfterOpen},
    {"InsideBadVariantReport", "P7 14 3 255\n" + kAfterImage, KT_FILE_ID_PGM, At::Inside, SoCall::ReportError,
     KT_ERROR_BAD_VARIANT},
    {"AfterWrongIdentifier", kImage + kAfterImage, KT_FILE_ID_PPM, At::AfterOpen},
    {"AfterHeaderEnded", "P5 14 3", KT_FILE_ID_PGM, At::AfterOpen},
    {"AfterTooTall", "P5 14 70000 255\n" + kAfterImage, KT_FILE_ID_PGM, At::AfterOpen},
    {"AfterNoRowBuffer", "P5 100000000 1 255\n" + kAfterImage, KT_FILE_ID_PGM, At::AfterOpen, SoCall::Notify, 0, true},
    {"AfterOpen", kImage + kAfterImage, KT_FILE_ID_PGM, At::AfterOpen},
    {"InsideBeginSection", kImage + kAfterImage, KT_FILE_ID_PGM, At::Inside, SoCall::BeginSection},
    {"InsideSetImageInfo", kImage + kAfterImage, KT_FILE_ID_PGM, At::Inside, SoCall::SetImageInfo},
    {"AfterSection", kImage + kAfterImage, KT_FILE_ID_PGM, At::AfterSection},
    {"InsidePutRow", kImage + kAfterImage, KT_FILE_ID_PGM, At::Inside, SoCall::PutRow},
    {"InsideRowNotice", kImage + kAfterImage, KT_FILE_ID_PGM, At::Inside, SoCall::Notify, KT_NOTIFY_ROW_DONE},
    {"AfterAStop", kImage + kAfterImage, KT_FILE_ID_PGM, At::AfterFirstRead},
    {"InsideEndNotice", kImage + kAfterImage, KT_FILE_ID_PGM, At::Inside, SoCall::Notify, KT_NOTIFY_END},
    {"AfterTheEnd", kImage + kAfterImage, KT_FILE_ID_PGM, At::AfterLastRead},
    {"InsideDataErrorReport", "P5 14 3 255\n" + kWideHeader + "P5 4", KT_FILE_ID_PGM, At::Inside, SoCall::ReportError,
     KT_ERROR_DATA_ENDED},
    {"AfterDataError", "P5 14 3 255\n" + kWideHeader + "P5 4", KT_FILE_ID_PGM, At::AfterLastRead},
    {"AfterClose", kImage + kAfterImage, KT_FILE_ID_PGM, At::AfterClose},
};

// ---- The calls -------------------------------------------------------------------------------------

// What a call is given: the session's instance, local file and host file.
struct Host {
    FilterSession &session;
    ProcData *proc() const { return session.proc; }
    LocalFile *local() const { return session.local; }
};

bool IsStatus(int32_t status) { return status == 0 || status == -1; }

// A host's own record of the restart point, pointing anywhere.
const SaveData kWildPoint = {0xFFFFFFF0u, 0xFFFF, {1, 2}};

struct Call {
    const char *name;
    std::function<void(Host &)> make;  // makes the call and checks what its answer may be
};

const Call kCalls[] = {
    {"StreamOpen",
     [](Host &h) { EXPECT_TRUE(IsStatus(KtStreamOpen(h.local(), KT_FILE_ID_PGM, 0, &h.session.info, h.proc()))); }},
    {"StreamOpenNullLocalFile",
     [](Host &h) { EXPECT_EQ(KtStreamOpen(nullptr, KT_FILE_ID_PGM, 0, &h.session.info, h.proc()), -1); }},
    {"StreamOpenNullFileInfo",
     [](Host &h) { EXPECT_EQ(KtStreamOpen(h.local(), KT_FILE_ID_PGM, 0, nullptr, h.proc()), -1); }},
    {"StreamOpenNullInstance",
     [](Host &h) { EXPECT_EQ(KtStreamOpen(h.local(), KT_FILE_ID_PGM, 0, &h.session.info, nullptr), -1); }},
    {"StreamSection", [](Host &h) { EXPECT_EQ(KtStreamSection(nullptr, h.proc()), 0); }},
    {"StreamSectionNullInstance", [](Host &) { EXPECT_EQ(KtStreamSection(nullptr, nullptr), -1); }},
    {"StreamRead", [](Host &h) { EXPECT_TRUE(IsStatus(KtStreamRead(nullptr, h.proc()))); }},
    {"StreamReadNullInstance", [](Host &) { EXPECT_EQ(KtStreamRead(nullptr, nullptr), -1); }},
    {"StreamTell", [](Host &h) { EXPECT_TRUE(IsStatus(KtStreamTell(nullptr, h.proc()))); }},
    {"StreamTellNullInstance", [](Host &) { EXPECT_EQ(KtStreamTell(nullptr, nullptr), -1); }},
    {"StreamSeek", [](Host &h) { EXPECT_TRUE(IsStatus(KtStreamSeek(nullptr, h.proc()))); }},
    {"StreamSeekNullInstance", [](Host &) { EXPECT_EQ(KtStreamSeek(nullptr, nullptr), -1); }},
    {"StreamClose", [](Host &h) { KtStreamClose(nullptr, h.proc()); }},
    {"StreamCloseNullInstance", [](Host &) { EXPECT_NE(KtStreamClose(nullptr, nullptr), 0); }},
    {"GetInfo",
     [](Host &) {
         std::array<uint8_t, KT_BUILD_DATE_SIZE> answer{};
         for (uint16_t id = 0; id <= KT_QUERY_LAST + 1; ++id) KtGetInfo(answer.data(), id);
     }},
    {"GetInfoNullDestination", [](Host &) { EXPECT_EQ(KtGetInfo(nullptr, KT_QUERY_BUILD_DATE), 0); }},
    {"GetData",
     [](Host &h) {
         SaveData out{};
         KtGetData(&out, h.proc());
     }},
    {"GetDataNullDestination", [](Host &h) { KtGetData(nullptr, h.proc()); }},
    {"GetDataNullInstance",
     [](Host &) {
         SaveData out{};
         KtGetData(&out, nullptr);
     }},
    {"SetData", [](Host &h) { KtSetData(&kWildPoint, h.proc()); }},
    {"SetDataNullSource", [](Host &h) { KtSetData(nullptr, h.proc()); }},
    {"SetDataNullInstance", [](Host &) { KtSetData(&kWildPoint, nullptr); }},
    {"LocalUpAndDownOfASecondLocalFile",
     [](Host &h) {
         LocalFile *second = nullptr;
         KtLocalUp(h.session.file.host(), &second, h.proc());
         HostFile *back = nullptr;
         EXPECT_EQ(KtLocalDown(second, &back), h.session.file.host());
     }},
    {"LocalUpNullOutPointer", [](Host &h) { KtLocalUp(h.session.file.host(), nullptr, h.proc()); }},
    {"LocalUpNullHostFile",
     [](Host &h) {
         LocalFile *second = nullptr;
         KtLocalUp(nullptr, &second, h.proc());
         EXPECT_EQ(KtLocalDown(second, nullptr), nullptr);
     }},
    {"LocalUpNullInstance",
     [](Host &h) {
         LocalFile *second = nullptr;
         KtLocalUp(h.session.file.host(), &second, nullptr);
         KtLocalDown(second, nullptr);
     }},
    {"LocalDownNullLocalFile", [](Host &) { EXPECT_EQ(KtLocalDown(nullptr, nullptr), nullptr); }},
    {"AllocAndFreeASecondInstance", [](Host &) { KtFreeProc(KtAllocProc()); }},
    {"FreeProcNullInstance", [](Host &) { KtFreeProc(nullptr); }},
    {"SetUser", [](Host &h) { KtSetUser(h.session.so.expectedUser1(), h.session.so.expectedUser2(), h.proc()); }},
    {"SetUserNullInstance", [](Host &) { KtSetUser(1, 2, nullptr); }},
    {"SetSoRtnEmptyingPutRow", [](Host &h) { EXPECT_NE(KtSetSoRtn(KT_SO_PUT_ROW, nullptr, h.proc()), nullptr); }},
    {"SetSoRtnNullInstance", [](Host &) { EXPECT_EQ(KtSetSoRtn(KT_SO_PUT_ROW, &KtDoSpecial, nullptr), nullptr); }},
    {"GetRtns",
     [](Host &) {
         std::array<KtRoutine, KT_RTN_TABLE_SIZE> table{};
         EXPECT_EQ(KtGetRtns(table.data(), KT_RTN_TABLE_SIZE), table.data());
     }},
    {"GetRtnsNullTable", [](Host &) { EXPECT_EQ(KtGetRtns(nullptr, KT_RTN_TABLE_SIZE), nullptr); }},
    {"EmptyRoutine",
     [](Host &) {
         KtDoSpecial();
         KtGetSectionData();
         KtSetSectionData();
         KtStreamReadRecord();
     }},
    {"InitProcData", [](Host &h) { EXPECT_EQ(InitProcData(h.proc()), 0); }},
    {"InitProcDataNullInstance", [](Host &) { EXPECT_EQ(InitProcData(nullptr), 0); }},
    {"InitSaveData", [](Host &h) { EXPECT_EQ(InitSaveData(h.proc()), h.proc()); }},
    {"InitSaveDataNullInstance", [](Host &) { EXPECT_EQ(InitSaveData(nullptr), nullptr); }},
    {"FirstNonWhitespace", [](Host &h) { iGetFirstNonWS(h.proc()); }},
    {"FirstNonWhitespaceNullInstance", [](Host &) { EXPECT_EQ(iGetFirstNonWS(nullptr), -1); }},
    {"Number", [](Host &h) { dwGetInt(h.proc()); }},
    {"NumberNullInstance", [](Host &) { EXPECT_EQ(dwGetInt(nullptr), 0u); }},
    {"Header", [](Host &h) { GetPbmHeader(h.proc()); }},
    {"HeaderNullInstance", [](Host &) { GetPbmHeader(nullptr); }},
    {"Pixel", [](Host &h) { dwGetPixel(h.proc()); }},
    {"PixelNullInstance", [](Host &) { EXPECT_EQ(dwGetPixel(nullptr), 0u); }},
    {"BytesPerLine", [](Host &h) { dwCalcBytesPerLine(h.proc()); }},
    {"BytesPerLineNullInstance", [](Host &) { EXPECT_EQ(dwCalcBytesPerLine(nullptr), 0u); }},
};

// ---- The host ----------------------------------------------------------------------------------------

// While it lives, blocks above 64 MiB cannot be obtained.
struct LessMemory {
    LessMemory() { ktpnm::MemLimitBlockSize(size_t{64} << 20); }
    ~LessMemory() { ktpnm::MemLimitBlockSize(SIZE_MAX); }
};

// The host's sequence with `call` made once at `moment`, and then the calls a host may still make;
// true when the moment came.
bool RunWithCallAt(const Moment &moment, const Call &call) {
    FilterSession session(moment.file);
    Host host{session};
    bool made = false;
    const auto make = [&] {
        if (made) return;
        made = true;
        call.make(host);
    };
    session.so.setRowBytes(0);  // rows are read below, at the size of the buffer that holds them
    session.so.stopAfterRows({1});
    session.so.afterEveryCall([&](SoCall routine) {
        if (routine == SoCall::PutRow) {
            // The row handed over is the row buffer, of its full size, and no stop flag forbids it.
            const ProcData *proc = session.proc;
            const uint8_t *row = session.so.events().back().rowAddress;
            EXPECT_EQ(row, proc->rowBuffer);
            EXPECT_TRUE(proc->stop == 0 || proc->width == 0);
            const std::vector<uint8_t> bytes(row, row + proc->bytesPerRow);
            EXPECT_EQ(bytes.size(), proc->bytesPerRow);
        }
        if (moment.at == At::Inside && routine == moment.inside &&
            ((routine != SoCall::Notify && routine != SoCall::ReportError) ||
             session.so.events().back().code == moment.code)) {
            make();
        }
    });

    if (moment.at == At::AfterLocalUp) make();
    {
        std::optional<LessMemory> limit;
        if (moment.lessMemory) limit.emplace();
        EXPECT_TRUE(IsStatus(session.open(moment.fileId)));
    }
    if (moment.at == At::AfterOpen) make();
    EXPECT_TRUE(IsStatus(session.section()));
    if (moment.at == At::AfterSection) make();
    EXPECT_TRUE(IsStatus(session.read()));
    if (moment.at == At::AfterFirstRead) make();
    for (int reads = 0; reads < 4; ++reads) EXPECT_TRUE(IsStatus(session.read()));
    if (moment.at == At::AfterLastRead) make();
    session.close();
    session.setOpen(false);
    if (moment.at == At::AfterClose) make();

    // What a host may still do, whatever state the call left.
    const SaveData point = session.saved();
    EXPECT_TRUE(IsStatus(session.restore(point)));
    EXPECT_TRUE(IsStatus(session.read()));
    EXPECT_TRUE(IsStatus(session.section()));
    session.close();
    return made;
}

// One test for the whole table, so that it costs one program's start in every build.
TEST(EveryEntryPoint, AtEveryMomentLeavesNoFaultAndNoBlockBehind) {
    for (const Call &call : kCalls) {
        for (const Moment &moment : kMoments) {
            SCOPED_TRACE(std::string(call.name) + " at " + moment.name);
            const size_t before = ktpnm::MemBlocksHeld();
            EXPECT_TRUE(RunWithCallAt(moment, call)) << "the moment never came";
            EXPECT_EQ(ktpnm::MemBlocksHeld(), before) << "a block is left behind";
        }
    }
}

}  // namespace
}  // namespace kttest
