// Null pointers where an entry point takes one: a null instance (what KtAllocProc gives when memory
// runs out), a null out-pointer, destination, table or record, a null host file and host routines.
// None ends the host: each entry point answers as its rule says, and writes and calls nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "input/local_file.h"
#include "instance/proc_data.h"
#include "platform/memory.h"
#include "support/filter_session.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"

namespace kttest {
namespace {

PnmImage SmallImage() {
    std::mt19937 rng(26);
    return RandomImage(rng, 5, 7, 4, 255);
}

// An instance open on a raw PGM with its first row delivered, and everything the host can see of it.
struct OpenInstance {
    OpenInstance() : session(WritePnm(SmallImage())) {
        session.so.stopAfterEveryRow();
        EXPECT_EQ(session.open(KT_FILE_ID_PGM), 0);
        session.section();
        EXPECT_EQ(session.read(), 0);
        session.so.clear();
        session.file.clearCalls();
        before = Bytes();
        blocks = ktpnm::MemBlocksHeld();
    }

    std::vector<uint8_t> Bytes() const {
        const auto *bytes = reinterpret_cast<const uint8_t *>(session.proc);
        return {bytes, bytes + sizeof(ProcData)};
    }

    FilterSession session;
    std::vector<uint8_t> before;
    size_t blocks = 0;
};

// What a call may change besides its answer.
enum class Effect {
    None,               // nothing: the instance's bytes, the blocks held, the host's file and routines
    ResetsSlots,        // KtLocalUp without an out-pointer: the instance's slots, and nothing else
    ReleasesLocalFile,  // KtLocalDown without an out-pointer: the local file's block
};

struct NullCase {
    const char *name;
    std::function<void(OpenInstance &)> call;  // makes the call and asserts its answer
    Effect effect = Effect::None;
};

const SaveData kMarked = {0x12345678u, 0x9ABC, {0xDE, 0xF0}};

const NullCase kNullCases[] = {
    // The stream entry points: -1 on a null instance, nonzero from the close.
    NullCase{"OpenNullInstance",
             [](OpenInstance &o) {
                 FileInfo record{};
                 EXPECT_EQ(KtStreamOpen(o.session.local, KT_FILE_ID_PGM, 0, &record, nullptr), -1);
                 EXPECT_EQ(record.format, 0u);
             }},
    NullCase{"OpenNullLocalFile",
             [](OpenInstance &o) {
                 EXPECT_EQ(KtStreamOpen(nullptr, KT_FILE_ID_PGM, 0, &o.session.info, o.session.proc), -1);
             }},
    NullCase{"OpenNullFileInfo",
             [](OpenInstance &o) {
                 EXPECT_EQ(KtStreamOpen(o.session.local, KT_FILE_ID_PGM, 0, nullptr, o.session.proc), -1);
             }},
    NullCase{"SectionNullInstance", [](OpenInstance &) { EXPECT_EQ(KtStreamSection(nullptr, nullptr), -1); }},
    NullCase{"ReadNullInstance", [](OpenInstance &) { EXPECT_EQ(KtStreamRead(nullptr, nullptr), -1); }},
    NullCase{"TellNullInstance", [](OpenInstance &) { EXPECT_EQ(KtStreamTell(nullptr, nullptr), -1); }},
    NullCase{"SeekNullInstance", [](OpenInstance &) { EXPECT_EQ(KtStreamSeek(nullptr, nullptr), -1); }},
    NullCase{"CloseNullInstance", [](OpenInstance &) { EXPECT_NE(KtStreamClose(nullptr, nullptr), 0); }},
    // The queries write nothing where there is no place to write.
    NullCase{"GetInfoNullDestination",
             [](OpenInstance &) {
                 for (uint16_t id = 0; id <= KT_QUERY_LAST + 1; ++id) EXPECT_EQ(KtGetInfo(nullptr, id), 0) << id;
             }},
    NullCase{"GetRtnsNullTable",
             [](OpenInstance &) {
                 for (uint16_t version : {uint16_t{18}, uint16_t{19}, uint16_t{22}})
                     EXPECT_EQ(KtGetRtns(nullptr, version), nullptr);
             }},
    // The record copies, the user values and the slots do nothing.
    NullCase{"GetDataNullDestination", [](OpenInstance &o) { KtGetData(nullptr, o.session.proc); }},
    NullCase{"GetDataNullInstance",
             [](OpenInstance &) {
                 SaveData out = kMarked;
                 KtGetData(&out, nullptr);
                 EXPECT_EQ(std::memcmp(&out, &kMarked, sizeof out), 0);
             }},
    NullCase{"SetDataNullSource", [](OpenInstance &o) { KtSetData(nullptr, o.session.proc); }},
    NullCase{"SetDataNullInstance", [](OpenInstance &) { KtSetData(&kMarked, nullptr); }},
    NullCase{"SetUserNullInstance", [](OpenInstance &) { KtSetUser(1, 2, nullptr); }},
    NullCase{"SetSoRtnNullInstance",
             [](OpenInstance &) {
                 EXPECT_EQ(KtSetSoRtn(KT_SO_PUT_ROW, &KtDoSpecial, nullptr), nullptr);
                 EXPECT_EQ(KtSetSoRtn(KT_SO_PUT_ROW, nullptr, nullptr), nullptr);
             }},
    NullCase{"InitProcDataNullInstance", [](OpenInstance &) { EXPECT_EQ(InitProcData(nullptr), 0); }},
    NullCase{"InitSaveDataNullInstance", [](OpenInstance &) { EXPECT_EQ(InitSaveData(nullptr), nullptr); }},
    NullCase{"FreeProcNullInstance", [](OpenInstance &) { KtFreeProc(nullptr); }},
    // The local file: no out-pointer, no instance, no local file.
    NullCase{"LocalUpNullOutPointer",
             [](OpenInstance &o) { KtLocalUp(o.session.file.host(), nullptr, o.session.proc); }, Effect::ResetsSlots},
    NullCase{"LocalUpNullOutPointerAndInstance",
             [](OpenInstance &o) { KtLocalUp(o.session.file.host(), nullptr, nullptr); }},
    NullCase{"LocalUpNullInstance",
             [](OpenInstance &o) {
                 LocalFile *local = nullptr;
                 KtLocalUp(o.session.file.host(), &local, nullptr);
                 ASSERT_NE(local, nullptr);
                 HostFile *host = nullptr;
                 EXPECT_EQ(KtLocalDown(local, &host), o.session.file.host());
             }},
    NullCase{"LocalDownNullOutPointer",
             [](OpenInstance &o) {
                 LocalFile *local = nullptr;
                 KtLocalUp(o.session.file.host(), &local, nullptr);
                 ASSERT_NE(local, nullptr);
                 ++o.blocks;
                 EXPECT_EQ(KtLocalDown(local, nullptr), o.session.file.host());
             },
             Effect::ReleasesLocalFile},
    NullCase{"LocalDownNullLocalFile",
             [](OpenInstance &o) {
                 HostFile *host = o.session.file.host();
                 EXPECT_EQ(KtLocalDown(nullptr, &host), nullptr);
                 EXPECT_EQ(host, nullptr);
                 EXPECT_EQ(KtLocalDown(nullptr, nullptr), nullptr);
             }},
    // The decoder's steps answer as on an instance without a local file: the end of the data.
    NullCase{"FirstNonWhitespaceNullInstance", [](OpenInstance &) { EXPECT_EQ(iGetFirstNonWS(nullptr), -1); }},
    NullCase{"NumberNullInstance", [](OpenInstance &) { EXPECT_EQ(dwGetInt(nullptr), 0u); }},
    NullCase{"HeaderNullInstance", [](OpenInstance &) { GetPbmHeader(nullptr); }},
    NullCase{"PixelNullInstance", [](OpenInstance &) { EXPECT_EQ(dwGetPixel(nullptr), 0u); }},
    NullCase{"BytesPerLineNullInstance", [](OpenInstance &) { EXPECT_EQ(dwCalcBytesPerLine(nullptr), 0u); }}};

// One test for the whole table, so that it costs one program's start in every build.
TEST(NullArgument, IsAnsweredByItsRuleAndTouchesNothingElse) {
    for (const NullCase &c : kNullCases) {
        SCOPED_TRACE(c.name);
        OpenInstance open;
        c.call(open);
        EXPECT_TRUE(open.session.so.events().empty()) << open.session.so.trace();
        EXPECT_TRUE(open.session.file.calls().empty()) << Describe(open.session.file.calls());
        switch (c.effect) {
            case Effect::None:
                EXPECT_EQ(open.Bytes(), open.before);
                EXPECT_EQ(ktpnm::MemBlocksHeld(), open.blocks);
                break;
            case Effect::ResetsSlots: {
                for (KtRoutine slot : open.session.proc->slots) EXPECT_EQ(slot, &KtDoSpecial);
                const size_t slotsAt = offsetof(ProcData, slots);
                const size_t slotsEnd = slotsAt + sizeof open.session.proc->slots;
                std::vector<uint8_t> have = open.Bytes();
                std::copy(open.before.begin() + slotsAt, open.before.begin() + slotsEnd, have.begin() + slotsAt);
                EXPECT_EQ(have, open.before);
                EXPECT_EQ(ktpnm::MemBlocksHeld(), open.blocks) << "no local file was made";
                // The test's own routines go back in, so that the session can end as it began.
                open.session.so.install(open.session.proc);
                break;
            }
            case Effect::ReleasesLocalFile:
                EXPECT_EQ(open.Bytes(), open.before);
                EXPECT_EQ(ktpnm::MemBlocksHeld(), open.blocks - 1);
                break;
        }
    }
}

// An open instance reads on after null calls as if none had been made.
TEST(NullArgument, LeavesTheOpenInstanceReadingOn) {
    OpenInstance open;
    FileInfo info{};
    EXPECT_EQ(KtStreamOpen(open.session.local, KT_FILE_ID_PGM, 0, &info, nullptr), -1);
    EXPECT_EQ(KtStreamOpen(open.session.local, KT_FILE_ID_PGM, 0, nullptr, open.session.proc), -1);
    KtGetData(nullptr, open.session.proc);
    KtSetData(nullptr, open.session.proc);
    open.session.so.answerNotify([](size_t) -> int16_t { return 0; });
    EXPECT_EQ(open.session.read(), 0);
    std::vector<std::vector<uint8_t>> rest = ExpectedRows(SmallImage());
    rest.erase(rest.begin());
    EXPECT_EQ(open.session.so.rows(), rest);
}

// ---- A host file that is not there, or lacks a routine ------------------------------------------------

// A local file over no host file reads nothing: the open fails as on a failed read, and calls
// nothing, since there is nothing to call.
TEST(NullHostFile, GivesALocalFileWhoseEveryReadFails) {
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    LocalFile *local = nullptr;
    KtLocalUp(nullptr, &local, proc);
    ASSERT_NE(local, nullptr);
    SoRecorder so;
    so.install(proc);
    FileInfo info{};
    EXPECT_EQ(KtStreamOpen(local, KT_FILE_ID_PGM, 0, &info, proc), -1);
    EXPECT_EQ(info.format, 0u) << "nothing is described";
    EXPECT_EQ(proc->stop, 1u);
    EXPECT_EQ(local->readFailed, 1);
    EXPECT_EQ(KtStreamSeek(nullptr, proc), -1) << "a seek that cannot be made fails";
    EXPECT_EQ(KtStreamRead(nullptr, proc), -1);
    EXPECT_TRUE(so.events().empty()) << so.trace();
    HostFile other{};
    HostFile *host = &other;
    EXPECT_EQ(KtLocalDown(local, &host), nullptr);
    EXPECT_EQ(host, nullptr);
    KtFreeProc(proc);
}

enum class Missing { Read, Seek, Tell };

struct MissingRoutineCase {
    const char *name;
    Missing missing;
};

void PrintTo(const MissingRoutineCase &c, std::ostream *out) { *out << c.name; }

class NullHostRoutine : public ::testing::TestWithParam<MissingRoutineCase> {};

// A null member of the host file counts as that call failing: with no read nothing opens; with no
// tell, or no seek, the file is read straight through as a stream is, and a restart point outside
// the buffer cannot be returned to without a seek.
TEST_P(NullHostRoutine, CountsAsThatCallFailing) {
    const MissingRoutineCase &c = GetParam();
    std::mt19937 rng(27);
    const PnmImage image = RandomImage(rng, 5, 100, 50, 255);  // more than two buffers
    FilterSession session(WritePnm(image));
    HostFile *host = session.file.host();
    switch (c.missing) {
        case Missing::Read: host->read = nullptr; break;
        case Missing::Seek: host->seek = nullptr; break;
        case Missing::Tell: host->tell = nullptr; break;
    }
    if (c.missing == Missing::Read) {
        EXPECT_EQ(session.open(KT_FILE_ID_PGM), -1);
        EXPECT_EQ(session.file.countOf(HostCall::Read), 0u);
        return;
    }
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    const SaveData start = session.saved();
    session.section();
    for (int call = 0; call < 100 && session.so.countNotify(KT_NOTIFY_END) == 0; ++call) ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(image));
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    const KtStatus restored = session.restore(start);
    if (c.missing == Missing::Seek) {
        EXPECT_EQ(restored, -1);
    } else {
        EXPECT_EQ(restored, 0);
        session.so.clear();
        EXPECT_EQ(session.read(), 0);
        EXPECT_EQ(session.so.rows(), ExpectedRows(image));
    }
}

INSTANTIATE_TEST_SUITE_P(Members, NullHostRoutine,
                         ::testing::Values(MissingRoutineCase{"Read", Missing::Read},
                                           MissingRoutineCase{"Seek", Missing::Seek},
                                           MissingRoutineCase{"Tell", Missing::Tell}),
                         CaseName());

}  // namespace
}  // namespace kttest
