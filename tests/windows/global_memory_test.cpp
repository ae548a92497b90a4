// On Windows the blocks the filter hands out are the platform's global memory: the instance block
// and the local file fixed blocks (whose handle is their address), the row buffer a movable block
// held by one lock from open to close.
#include <windows.h>

#include <gtest/gtest.h>

#include "input/local_file.h"
#include "instance/proc_data.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

HGLOBAL AsGlobal(ktpnm::MemHandle handle) { return reinterpret_cast<HGLOBAL>(handle); }

UINT LockCount(HGLOBAL handle) { return GlobalFlags(handle) & GMEM_LOCKCOUNT; }

TEST(GlobalMemory, InstanceAndLocalFileAreFixedBlocksOfTheirOwnSize) {
    TestInstance session(
        "P5\n3 2\n255\n"
        "abcdef");
    ASSERT_NE(session.proc, nullptr);
    ASSERT_NE(session.local, nullptr);

    HGLOBAL proc = AsGlobal(session.proc->ownHandle);
    EXPECT_EQ(GlobalHandle(session.proc), proc) << "the block's handle leads back to the block";
    EXPECT_EQ(static_cast<void *>(proc), static_cast<void *>(session.proc)) << "a fixed block's handle is its address";
    EXPECT_GE(GlobalSize(proc), sizeof(ProcData));

    HGLOBAL local = AsGlobal(session.local->ownHandle);
    EXPECT_EQ(GlobalHandle(session.local), local);
    EXPECT_EQ(static_cast<void *>(local), static_cast<void *>(session.local));
    EXPECT_GE(GlobalSize(local), sizeof(LocalFile));
}

TEST(GlobalMemory, RowBufferIsAMovableBlockLockedOnceWhileOpen) {
    TestInstance session(
        "P6\n5 2\n255\n"
        "0123456789abcde"
        "0123456789abcde");
    ASSERT_EQ(session.open(KT_FILE_ID_PPM), 0);
    HGLOBAL row = AsGlobal(session.proc->rowBufferHandle);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(static_cast<void *>(row), static_cast<void *>(session.proc->rowBuffer))
        << "a movable block is reached through its handle";
    EXPECT_EQ(LockCount(row), 1u);
    EXPECT_GE(GlobalSize(row), session.proc->bytesPerRow);
    EXPECT_EQ(GlobalHandle(session.proc->rowBuffer), row);

    // A further lock finds the block where the filter holds it.
    EXPECT_EQ(GlobalLock(row), session.proc->rowBuffer);
    EXPECT_EQ(LockCount(row), 2u);
    GlobalUnlock(row);

    ASSERT_EQ(session.section(), 0);
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(LockCount(row), 1u) << "reading rows neither locks nor unlocks";
    EXPECT_EQ(session.close(), 0);
}

TEST(GlobalMemory, ZeroWidthRowBufferIsStillARealBlock) {
    TestInstance session("P5\n0 2\n255\n");
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    EXPECT_EQ(session.proc->bytesPerRow, 0u);
    HGLOBAL row = AsGlobal(session.proc->rowBufferHandle);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(session.proc->rowBuffer, nullptr);
    EXPECT_EQ(LockCount(row), 1u);
    EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace kttest
