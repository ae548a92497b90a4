/*
 * Decides which allocations fail on purpose and counts held blocks, or does nothing when
 * KTPNM_FAULT_INJECTION is undefined. The state is per thread, so failures requested on one thread
 * leave the others alone.
 */
#include "platform/memory_faults.h"

#include <cstdint>

#include "platform/memory.h"

namespace ktpnm {

#if defined(KTPNM_FAULT_INJECTION)
namespace {

// How many of the coming allocations are to fail, and the largest block to hand out.
thread_local unsigned pendingFailures = 0;
thread_local std::size_t largestBlock = SIZE_MAX;
thread_local std::size_t blocksHeld = 0;

}  // namespace

bool TakeInjectedFailure(std::size_t size) {
    // Tested before the countdown, so an oversized request uses up no pending failure: with one
    // pending, it fails and the next request fails too.
    if (size > largestBlock) return true;
    if (pendingFailures == 0) return false;
    --pendingFailures;
    return true;
}

void MemFailNextAllocations(unsigned count) { pendingFailures = count; }

void MemLimitBlockSize(std::size_t largest) { largestBlock = largest; }

void NoteBlockObtained() { ++blocksHeld; }

void NoteBlockFreed() { --blocksHeld; }

std::size_t MemBlocksHeld() { return blocksHeld; }

#else

bool TakeInjectedFailure(std::size_t) { return false; }

void MemFailNextAllocations(unsigned) {}

void MemLimitBlockSize(std::size_t) {}

void NoteBlockObtained() {}

void NoteBlockFreed() {}

std::size_t MemBlocksHeld() { return 0; }

#endif

}  // namespace ktpnm
