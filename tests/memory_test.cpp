// The platform memory layer: handle-based blocks, and the fault switch that the failure paths of
// the entry points are tested with.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "instance/proc_data.h"
#include "platform/memory.h"
#include "support/scripted_file.h"

namespace ktpnm {
namespace {

// Cancels any failure a test left pending, so that it cannot reach the next test.
class Memory : public ::testing::Test {
protected:
    void TearDown() override { MemFailNextAllocations(0); }
};

bool AllZero(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Stored in slots, never called.
void InstalledRoutine() {}

bool AlignedForAnyType(const void *address) {
    return reinterpret_cast<uintptr_t>(address) % alignof(std::max_align_t) == 0;
}

TEST_F(Memory, ZeroFillClearsBlocksThatReuseDirtyMemory) {
    // A block of the same size was just freed dirty, so the allocator is likely to hand its
    // memory out again: only the zero-fill flag makes the new block clean.
    constexpr std::size_t kSize = 3000;
    for (uint32_t flags : {kMemFixed | kMemZeroFill, kMemMovable | kMemZeroFill}) {
        SCOPED_TRACE(flags);
        for (int round = 0; round < 3; ++round) {
            MemHandle dirty = MemAlloc(kMemFixed, kSize);
            ASSERT_NE(dirty, nullptr);
            std::memset(MemLock(dirty), 0xA5, kSize);
            MemUnlock(dirty);
            ASSERT_EQ(MemFree(dirty), 0);

            MemHandle clean = MemAlloc(flags, kSize);
            ASSERT_NE(clean, nullptr);
            void *data = MemLock(clean);
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(AllZero(data, kSize));
            MemUnlock(clean);
            EXPECT_EQ(MemFree(clean), 0);
        }
    }
}

TEST_F(Memory, BlocksStayAtOneAddressAndKeepTheirData) {
    // Hosts keep the pointers the filter hands them, so even a movable block never moves.
    for (uint32_t flags : {uint32_t{kMemFixed}, uint32_t{kMemMovable}, kMemMovable | kMemZeroFill}) {
        SCOPED_TRACE(flags);
        MemHandle handle = MemAlloc(flags, 100);
        ASSERT_NE(handle, nullptr);
        auto *first = static_cast<unsigned char *>(MemLock(handle));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(AlignedForAnyType(first));
        for (int i = 0; i < 100; ++i) first[i] = static_cast<unsigned char>(i * 3);
        MemUnlock(handle);

        std::vector<MemHandle> others;
        for (int i = 0; i < 8; ++i) others.push_back(MemAlloc(flags, 100 * (i + 1)));

        auto *again = static_cast<unsigned char *>(MemLock(handle));
        EXPECT_EQ(again, first);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(again[i], static_cast<unsigned char>(i * 3)) << i;
        MemUnlock(handle);

        for (MemHandle other : others) EXPECT_EQ(MemFree(other), 0);
        EXPECT_EQ(MemFree(handle), 0);
    }
}

TEST_F(Memory, UnlockReportsWhetherEarlierLocksStillHold) {
    MemHandle handle = MemAlloc(kMemMovable, 16);
    ASSERT_NE(handle, nullptr);
    void *first = MemLock(handle);
    void *second = MemLock(handle);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(MemUnlock(handle)) << "one lock is still held";
    EXPECT_FALSE(MemUnlock(handle)) << "the last lock was released";
    EXPECT_FALSE(MemUnlock(handle)) << "an unlocked block cannot be unlocked further";

    // The extra unlock did not upset the lock count: one lock is again undone by one unlock.
    EXPECT_EQ(MemLock(handle), first);
    EXPECT_FALSE(MemUnlock(handle));
    EXPECT_EQ(MemFree(handle), 0);
}

TEST_F(Memory, NullHandleIsRefusedEverywhere) {
    EXPECT_EQ(MemLock(nullptr), nullptr);
    EXPECT_FALSE(MemUnlock(nullptr));
    EXPECT_NE(MemFree(nullptr), 0) << "freeing nothing is a failure";
}

TEST_F(Memory, FreeSucceedsForLockedAndUnlockedBlocks) {
    MemHandle unlocked = MemAlloc(kMemFixed, 32);
    MemHandle locked = MemAlloc(kMemMovable, 32);
    ASSERT_NE(unlocked, nullptr);
    ASSERT_NE(locked, nullptr);
    ASSERT_NE(MemLock(locked), nullptr);
    EXPECT_EQ(MemFree(unlocked), 0);
    EXPECT_EQ(MemFree(locked), 0);
}

TEST_F(Memory, ZeroByteBlockIsARealBlock) {
    for (uint32_t flags : {kMemFixed | kMemZeroFill, uint32_t{kMemMovable}}) {
        SCOPED_TRACE(flags);
        MemHandle a = MemAlloc(flags, 0);
        MemHandle b = MemAlloc(flags, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        void *addressA = MemLock(a);
        void *addressB = MemLock(b);
        ASSERT_NE(addressA, nullptr);
        ASSERT_NE(addressB, nullptr);
        EXPECT_NE(addressA, addressB);
        EXPECT_TRUE(AlignedForAnyType(addressA));
        EXPECT_FALSE(MemUnlock(a));
        EXPECT_FALSE(MemUnlock(b));
        EXPECT_EQ(MemFree(a), 0);
        EXPECT_EQ(MemFree(b), 0);
    }
}

TEST_F(Memory, SizeThatCannotBeRepresentedFailsCleanly) {
    for (std::size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 8}) {
        EXPECT_EQ(MemAlloc(kMemFixed | kMemZeroFill, size), nullptr) << size;
        EXPECT_EQ(MemAlloc(kMemMovable, size), nullptr) << size;
    }
}

TEST_F(Memory, FaultSwitchFailsExactlyTheNextAllocations) {
    for (unsigned count : {1u, 3u}) {
        SCOPED_TRACE(count);
        MemFailNextAllocations(count);
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(MemAlloc(kMemFixed, 8), nullptr) << i;
        MemHandle after = MemAlloc(kMemFixed, 8);
        EXPECT_NE(after, nullptr);
        MemFree(after);
    }

    MemFailNextAllocations(2);
    MemFailNextAllocations(0);
    MemHandle cancelled = MemAlloc(kMemMovable, 8);
    EXPECT_NE(cancelled, nullptr) << "a count of 0 cancels the pending failures";
    MemFree(cancelled);
}

TEST_F(Memory, AllocProcReturnsNullWhenMemoryRunsOut) {
    MemFailNextAllocations(1);
    EXPECT_EQ(KtAllocProc(), nullptr);

    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    KtFreeProc(proc);
}

TEST_F(Memory, LocalUpYieldsNullLocalFileButStillResetsTheSlots) {
    kttest::ScriptedFile file("P5\n1 1\n255\n1");
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    // Every slot starts null in a fresh block; two of them hold a routine on top.
    KtSetSoRtn(KT_SO_NOTIFY, &InstalledRoutine, proc);
    KtSetSoRtn(KT_SO_LAST_ID, &InstalledRoutine, proc);

    LocalFile *local = reinterpret_cast<LocalFile *>(proc);  // anything but null
    MemFailNextAllocations(1);
    KtLocalUp(file.host(), &local, proc);
    EXPECT_EQ(local, nullptr);
    for (int slot = 0; slot < kRoutineSlotCount; ++slot) {
        EXPECT_EQ(proc->slots[slot], &KtDoSpecial) << "slot " << slot;
    }
    EXPECT_TRUE(file.calls().empty()) << kttest::Describe(file.calls());

    HostFile *host = file.host();
    EXPECT_EQ(KtLocalDown(local, &host), nullptr);
    EXPECT_EQ(host, nullptr);
    KtFreeProc(proc);
}

}  // namespace
}  // namespace ktpnm
