#include "platform/memory_faults.h"

#include <cstdint>

#include "platform/memory.h"

namespace ktpnm {

#if defined(KTPNM_FAULT_INJECTION)
namespace {

// How many of the coming allocations are to fail, and the largest block to hand out.
thread_local unsigned pendingFailures = 0;
thread_local std::size_t largestBlock = SIZE_MAX;

}  // namespace

bool TakeInjectedFailure(std::size_t size) {
    if (size > largestBlock) return true;
    if (pendingFailures == 0) return false;
    --pendingFailures;
    return true;
}

void MemFailNextAllocations(unsigned count) { pendingFailures = count; }

void MemLimitBlockSize(std::size_t largest) { largestBlock = largest; }

#else

bool TakeInjectedFailure(std::size_t) { return false; }

void MemFailNextAllocations(unsigned) {}

void MemLimitBlockSize(std::size_t) {}

#endif

}  // namespace ktpnm
