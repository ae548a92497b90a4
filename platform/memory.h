// Handle-based memory blocks: the platform's global memory on Windows (memory_windows.cpp), and a
// stand-in on the C heap elsewhere (memory_linux.cpp). The build picks one.
//
// A block is obtained as a handle, locked to get its address, unlocked when no longer used and
// freed through its handle. Blocks never move: the address a lock returns stays valid until the
// block is freed, because hosts keep the pointers the filter hands them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktpnm {

using MemHandle = struct MemBlock *;

enum MemFlags : uint32_t {
    kMemFixed = 0,
    kMemMovable = 1u << 0,
    kMemZeroFill = 1u << 1,
};

// Returns null when the block cannot be obtained. A block of 0 bytes is a real block.
MemHandle MemAlloc(uint32_t flags, std::size_t size);

// Returns the block's address, or null for a null handle.
void *MemLock(MemHandle handle);

// Returns true while the block stays locked by an earlier lock.
bool MemUnlock(MemHandle handle);

// Returns 0 when the block was freed, nonzero when there was nothing to free.
int32_t MemFree(MemHandle handle);

// Whether the C library's copy routine takes its direction from where the destination lies against
// the source modulo 4096, so that where a buffer lies decides how fast others fill it (glibc on
// x86-64: a run of 257 to about 2 KiB is copied backward when the destination lies less than 256
// bytes past the source). False where no such rule is known; a block is then used as it stands.
bool CopyDirectionFollowsPlacement();

// Test builds only: makes the next `count` allocations fail.
void MemFailNextAllocations(unsigned count);

// Test builds only: blocks obtained on this thread and not yet freed; 0 in other builds.
std::size_t MemBlocksHeld();

// Test builds only: blocks larger than `largest` bytes cannot be obtained, as on a host with less
// memory; SIZE_MAX lifts the limit.
void MemLimitBlockSize(std::size_t largest);

}  // namespace ktpnm
