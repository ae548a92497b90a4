// The memory layer on Windows: the platform's global memory. A handle is the HGLOBAL itself.
#include <windows.h>

#include "platform/memory.h"
#include "platform/memory_faults.h"

namespace ktpnm {
namespace {

HGLOBAL AsGlobal(MemHandle handle) { return reinterpret_cast<HGLOBAL>(handle); }

UINT AllocationFlags(uint32_t flags) {
    UINT global = (flags & kMemMovable) ? GMEM_MOVEABLE : GMEM_FIXED;
    if (flags & kMemZeroFill) global |= GMEM_ZEROINIT;
    return global;
}

}  // namespace

MemHandle MemAlloc(uint32_t flags, std::size_t size) {
    if (TakeInjectedFailure(size)) return nullptr;
    // A movable block of 0 bytes is created discarded and cannot be locked; one byte makes it a
    // real block with an address of its own.
    const SIZE_T bytes = size == 0 ? 1 : size;
    HGLOBAL block = GlobalAlloc(AllocationFlags(flags), bytes);
    if (block != nullptr) NoteBlockObtained();
    return reinterpret_cast<MemHandle>(block);
}

void *MemLock(MemHandle handle) {
    if (handle == nullptr) return nullptr;
    return GlobalLock(AsGlobal(handle));
}

bool MemUnlock(MemHandle handle) {
    if (handle == nullptr) return false;
    // GlobalUnlock answers TRUE for every fixed block, which keeps no lock count; the count that
    // remains is what tells whether an earlier lock still holds.
    GlobalUnlock(AsGlobal(handle));
    return (GlobalFlags(AsGlobal(handle)) & GMEM_LOCKCOUNT) != 0;
}

// No placement rule of the C runtime's copy is known here, so a fixed block stays its own handle
// (its address).
bool CopyDirectionFollowsPlacement() { return false; }

int32_t MemFree(MemHandle handle) {
    if (handle == nullptr) return 1;
    if (GlobalFree(AsGlobal(handle)) != nullptr) return 1;
    NoteBlockFreed();
    return 0;
}

}  // namespace ktpnm
