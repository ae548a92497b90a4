// The instance block and its routine slots: allocation, the identifier-to-slot mapping, the slot
// reset, the empty routine and the user values that travel with every SO routine call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "input/local_file.h"
#include "instance/proc_data.h"
#include "support/scripted_file.h"
#include "support/so_recorder.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

constexpr int kIdCount = KT_SO_LAST_ID;  // identifiers 1 to 114, one slot each

// Where each identifier's routine lives, as runs of identifiers and slots that rise together.
struct SlotRun {
    int firstId, lastId;
    int firstSlot, lastSlot;
};
constexpr SlotRun kSlotRuns[] = {
    {1, 30, 0, 29},   {113, 113, 30, 30}, {109, 112, 31, 34}, {31, 35, 35, 39},     {104, 104, 40, 40},
    {36, 75, 41, 80}, {114, 114, 81, 81}, {76, 103, 82, 109}, {105, 108, 110, 113},
};

// want[id] is the slot of identifier id (index 0 unused).
std::vector<int> WantSlotOfId() {
    std::vector<int> want(kIdCount + 1, -1);
    for (const SlotRun &run : kSlotRuns) {
        for (int id = run.firstId; id <= run.lastId; ++id) want[id] = run.firstSlot + (id - run.firstId);
    }
    return want;
}

// A distinct routine value per identifier. These are only stored and compared, never called.
KtRoutine FakeRoutine(int id) {
    return reinterpret_cast<KtRoutine>(static_cast<uintptr_t>(0x100000u + 16u * static_cast<unsigned>(id)));
}

const KtRoutine kEmpty = &KtDoSpecial;

std::vector<int> SlotsNotHolding(const ProcData *proc, KtRoutine routine) {
    std::vector<int> slots;
    for (int slot = 0; slot < kRoutineSlotCount; ++slot) {
        if (proc->slots[slot] != routine) slots.push_back(slot);
    }
    return slots;
}

// A block as a host prepares it: allocated, with a local file over `file` (which resets the slots).
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        proc = KtAllocProc();
        ASSERT_NE(proc, nullptr);
        KtLocalUp(file.host(), &local, proc);
        ASSERT_NE(local, nullptr);
    }
    void TearDown() override {
        HostFile *host = nullptr;
        if (local != nullptr) KtLocalDown(local, &host);
        if (proc != nullptr) KtFreeProc(proc);
    }

    ScriptedFile file{"P5\n2 3\n255\n\x10\x20\x30\x40\x50\x60"};
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
};

TEST_F(Instance, EachIdentifierLandsInItsOwnSlotAlone) {
    const std::vector<int> want = WantSlotOfId();
    // The table above covers every identifier and every slot exactly once.
    std::vector<int> idsPerSlot(kRoutineSlotCount, 0);
    for (int id = 1; id <= kIdCount; ++id) {
        ASSERT_GE(want[id], 0) << "id " << id;
        ASSERT_LT(want[id], kRoutineSlotCount) << "id " << id;
        ++idsPerSlot[want[id]];
    }
    ASSERT_EQ(idsPerSlot, std::vector<int>(kRoutineSlotCount, 1));

    for (int id = 1; id <= kIdCount; ++id) {
        const auto id16 = static_cast<uint16_t>(id);
        EXPECT_EQ(KtSetSoRtn(id16, FakeRoutine(id), proc), FakeRoutine(id)) << "id " << id;
        const std::vector<int> have = SlotsNotHolding(proc, kEmpty);
        EXPECT_EQ(have, std::vector<int>{want[id]}) << "id " << id;
        KtSetSoRtn(id16, nullptr, proc);
    }
}

TEST_F(Instance, IdentifiersOutsideTheRangeChangeNothing) {
    KtSetSoRtn(KT_SO_NOTIFY, FakeRoutine(KT_SO_NOTIFY), proc);
    KtSetSoRtn(KT_SO_LAST_ID, FakeRoutine(KT_SO_LAST_ID), proc);
    KtRoutine before[kRoutineSlotCount];
    std::memcpy(before, proc->slots, sizeof before);

    for (uint16_t id : std::initializer_list<uint16_t>{0, 115, 116, 255, 256, 1000, 32768, 65535}) {
        EXPECT_EQ(KtSetSoRtn(id, FakeRoutine(7), proc), FakeRoutine(7)) << "id " << id;
        EXPECT_EQ(std::memcmp(before, proc->slots, sizeof before), 0) << "id " << id;
        EXPECT_EQ(KtSetSoRtn(id, nullptr, proc), kEmpty) << "id " << id;
        EXPECT_EQ(std::memcmp(before, proc->slots, sizeof before), 0) << "id " << id;
    }
}

TEST(RoutineSlots, NullRoutineInstallsTheEmptyRoutine) {
    // On a block that no local file has reset yet the slots are still null, so this tells the
    // empty routine apart from a stored null.
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    ASSERT_EQ(proc->slots[19], nullptr);
    EXPECT_EQ(KtSetSoRtn(KT_SO_REPORT_ERROR, nullptr, proc), kEmpty);
    EXPECT_EQ(proc->slots[19], kEmpty);
    EXPECT_EQ(SlotsNotHolding(proc, nullptr), std::vector<int>{19});

    KtSetSoRtn(KT_SO_REPORT_ERROR, FakeRoutine(1), proc);
    EXPECT_EQ(KtSetSoRtn(KT_SO_REPORT_ERROR, nullptr, proc), kEmpty);
    EXPECT_EQ(proc->slots[19], kEmpty) << "a null routine replaces an installed one";
    KtFreeProc(proc);
}

TEST(RoutineSlots, EveryLocalUpResetsAllSlots) {
    ScriptedFile file;
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(SlotsNotHolding(proc, nullptr), std::vector<int>{}) << "slots start null";

    LocalFile *first = nullptr;
    KtLocalUp(file.host(), &first, proc);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SlotsNotHolding(proc, kEmpty), std::vector<int>{});

    for (int id = 1; id <= kIdCount; ++id) KtSetSoRtn(static_cast<uint16_t>(id), FakeRoutine(id), proc);
    ASSERT_EQ(SlotsNotHolding(proc, kEmpty).size(), static_cast<size_t>(kRoutineSlotCount));

    LocalFile *second = nullptr;
    KtLocalUp(file.host(), &second, proc);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(SlotsNotHolding(proc, kEmpty), std::vector<int>{});

    HostFile *host = nullptr;
    KtLocalDown(second, &host);
    KtLocalDown(first, &host);
    KtFreeProc(proc);
}

TEST(RoutineSlots, RoutinesInstalledBeforeLocalUpAreLost) {
    ScriptedFile file("P5\n2 1\n255\n\x01\x02");
    SoRecorder so;
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    so.install(proc);
    LocalFile *local = nullptr;
    KtLocalUp(file.host(), &local, proc);

    FileInfo info{};
    ASSERT_EQ(KtStreamOpen(local, KT_FILE_ID_PGM, 0, &info, proc), 0);
    EXPECT_EQ(KtStreamSection(local, proc), 0);
    EXPECT_EQ(KtStreamRead(local, proc), 0);
    EXPECT_EQ(so.trace(), "") << "the reset removed every routine";

    // Installed afterwards, they are used from the next call through their slots on.
    so.install(proc);
    EXPECT_EQ(KtStreamRead(local, proc), 0);
    EXPECT_EQ(so.trace(), "notify2");

    EXPECT_EQ(KtStreamClose(local, proc), 0);
    HostFile *host = nullptr;
    KtLocalDown(local, &host);
    KtFreeProc(proc);
}

TEST_F(Instance, FileIsReadWithNoRoutineInstalled) {
    // The file is a 2 x 3 raw PGM; every call through a slot is skipped, and the skipped
    // notifications let the reading go on to the end in one call.
    FileInfo info{};
    ASSERT_EQ(KtStreamOpen(local, KT_FILE_ID_PGM, 0, &info, proc), 0);
    EXPECT_EQ(KtStreamSection(local, proc), 0);
    EXPECT_EQ(KtStreamRead(local, proc), 0);
    SaveData point{};
    KtStreamTell(local, proc);
    KtGetData(&point, proc);
    EXPECT_EQ(point.row, 3);
    EXPECT_EQ(point.position, file.data().size());
    EXPECT_EQ(KtStreamRead(local, proc), 0) << "only the skipped end notice is left";
    EXPECT_EQ(KtStreamClose(local, proc), 0);
}

TEST(RoutineSlots, FailuresWithNoRoutineInstalledStillFail) {
    struct Case {
        const char *file;
        uint32_t fileId;
        KtStatus wantOpen, wantRead;
        uint16_t wantRow;
    };
    const Case cases[] = {
        {"P7\n1 1\n255\n\x01", KT_FILE_ID_PGM, -1, 0, 0},          // the variant error report is skipped
        {"P5\n2 2\n255\n\x01\x02\x03", KT_FILE_ID_PGM, 0, -1, 1},  // so is the data error report
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedFile file(c.file);
        ProcData *proc = KtAllocProc();
        ASSERT_NE(proc, nullptr);
        LocalFile *local = nullptr;
        KtLocalUp(file.host(), &local, proc);
        FileInfo info{};
        const KtStatus open = KtStreamOpen(local, c.fileId, 0, &info, proc);
        EXPECT_EQ(open, c.wantOpen);
        if (open == 0) {
            KtStreamSection(local, proc);
            EXPECT_EQ(KtStreamRead(local, proc), c.wantRead);
            SaveData point{};
            KtGetData(&point, proc);
            EXPECT_EQ(point.row, c.wantRow);
            KtStreamClose(local, proc);
        }
        HostFile *host = nullptr;
        KtLocalDown(local, &host);
        KtFreeProc(proc);
    }
}

TEST(RoutineSlots, NotifySlotIsReadAtEveryCall) {
    TestInstance session(std::string("P5\n1 4\n255\n\x01\x02\x03\x04"));
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    EXPECT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.rows().size(), 1u) << "the host asked to stop after the first row";

    // With the notify routine gone its call is skipped, which means "go on": the rest in one call.
    EXPECT_EQ(KtSetSoRtn(KT_SO_NOTIFY, nullptr, session.proc), kEmpty);
    EXPECT_EQ(session.read(), 0);
    const std::vector<std::vector<uint8_t>> want = {{0x01}, {0x02}, {0x03}, {0x04}};
    EXPECT_EQ(session.so.rows(), want);
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 row row row");
}

TEST(RoutineSlots, UserValuesGoWithEverySoCall) {
    // The second row is cut short, so the five routines the filter calls are all reached.
    TestInstance session(std::string("P5\n2 2\n255\n\x01\x02\x03"));
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    EXPECT_EQ(session.read(), -1);
    ASSERT_EQ(session.so.trace(), "begin4 info row notify8 error2");
    for (const SoEvent &event : session.so.events()) {
        EXPECT_EQ(event.user1, session.so.expectedUser1());
        EXPECT_EQ(event.user2, session.so.expectedUser2());
    }
    EXPECT_EQ(session.proc->user1, session.so.expectedUser1());
    EXPECT_EQ(session.proc->user2, session.so.expectedUser2());
}

TEST(RoutineSlots, AllocProcStartsZeroedAndRecordsItsHandle) {
    // Dirty a block of the same size first, so that a block made of reused memory shows it.
    ProcData *dirty = KtAllocProc();
    ASSERT_NE(dirty, nullptr);
    std::memset(static_cast<void *>(dirty), 0xA5, offsetof(ProcData, ownHandle));
    // The free releases a row buffer the instance holds, so the dirt holds none.
    dirty->rowBufferHandle = nullptr;
    KtFreeProc(dirty);

    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    const auto *bytes = reinterpret_cast<const unsigned char *>(proc);
    const size_t handleAt = offsetof(ProcData, ownHandle);
    for (size_t i = 0; i < sizeof(ProcData); ++i) {
        if (i >= handleAt && i < handleAt + sizeof proc->ownHandle) continue;
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    ASSERT_NE(proc->ownHandle, nullptr);
    EXPECT_EQ(ktpnm::MemLock(proc->ownHandle), proc) << "the handle leads back to the block";
    ktpnm::MemUnlock(proc->ownHandle);
    KtFreeProc(proc);
}

TEST(RoutineSlots, FreeProcLeavesTheLocalFileAlone) {
    ScriptedFile file("abc");
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    LocalFile *local = nullptr;
    KtLocalUp(file.host(), &local, proc);
    ASSERT_NE(local, nullptr);
    KtFreeProc(proc);

    uint32_t dataError = 0;
    EXPECT_EQ(ktpnm::LocalFileFetch(local, &dataError), 'a');
    HostFile *host = nullptr;
    EXPECT_EQ(KtLocalDown(local, &host), file.host());
    EXPECT_EQ(host, file.host());
}

}  // namespace
}  // namespace kttest
