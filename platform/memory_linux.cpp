// The memory layer where the platform has no global memory: blocks from the C heap, each with a
// small header that holds its flags, lock count and size.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory.h"
#include "platform/memory_faults.h"

namespace ktpnm {

struct MemBlock {
    uint32_t flags;
    uint32_t lockCount;
    std::size_t size;
    // The data follows, aligned for any type.
    alignas(std::max_align_t) unsigned char data[1];
};

namespace {

constexpr std::size_t kHeaderSize = offsetof(MemBlock, data);

}  // namespace

MemHandle MemAlloc(uint32_t flags, std::size_t size) {
    if (TakeInjectedFailure(size)) return nullptr;
    if (size > SIZE_MAX - sizeof(MemBlock)) return nullptr;
    // No slack after the data, so that memory checkers see a write one past the block.
    void *raw = (flags & kMemZeroFill) ? std::calloc(1, kHeaderSize + size) : std::malloc(kHeaderSize + size);
    if (raw == nullptr) return nullptr;
    auto *block = static_cast<MemBlock *>(raw);
    block->flags = flags;
    block->lockCount = 0;
    block->size = size;
    NoteBlockObtained();
    return block;
}

void *MemLock(MemHandle handle) {
    if (handle == nullptr) return nullptr;
    ++handle->lockCount;
    return handle->data;
}

bool MemUnlock(MemHandle handle) {
    if (handle == nullptr || handle->lockCount == 0) return false;
    --handle->lockCount;
    return handle->lockCount != 0;
}

bool CopyDirectionFollowsPlacement() {
#if defined(__GLIBC__) && defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

int32_t MemFree(MemHandle handle) {
    if (handle == nullptr) return 1;
    std::free(handle);
    NoteBlockFreed();
    return 0;
}

}  // namespace ktpnm
