/*
 * Obtains the instance block in one zero-filled allocation and later frees it along with its row
 * buffer.
 */
#include "instance/instance.h"

namespace ktpnm {

ProcData *CreateInstance() {
    MemHandle handle = MemAlloc(kMemFixed | kMemZeroFill, sizeof(ProcData));
    if (handle == nullptr) return nullptr;
    auto *proc = static_cast<ProcData *>(MemLock(handle));
    proc->ownHandle = handle;
    return proc;
}

void ReleaseInstance(ProcData *proc) {
    if (proc == nullptr || proc->ownHandle == nullptr) return;
    // A host may free an instance it never closed.
    ReleaseRowBuffer(proc);
    // The handle is stored in the block it frees, so it is copied out first.
    MemHandle handle = proc->ownHandle;
    MemUnlock(handle);
    MemFree(handle);
}

int32_t ReleaseRowBuffer(ProcData *proc) {
    MemHandle handle = proc->rowBufferHandle;
    // Cleared before the free, so a second call returns kNoRowBufferHeld instead of freeing twice.
    proc->rowBufferHandle = nullptr;
    proc->rowBuffer = nullptr;
    if (handle == nullptr) return kNoRowBufferHeld;
    MemUnlock(handle);
    return MemFree(handle);
}

void SetUserValues(ProcData *proc, uint32_t user1, uint32_t user2) {
    proc->user1 = user1;
    proc->user2 = user2;
}

}  // namespace ktpnm
