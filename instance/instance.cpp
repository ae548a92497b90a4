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
    MemHandle handle = proc->ownHandle;
    MemUnlock(handle);
    MemFree(handle);
}

void SetUserValues(ProcData *proc, uint32_t user1, uint32_t user2) {
    proc->user1 = user1;
    proc->user2 = user2;
}

}  // namespace ktpnm
