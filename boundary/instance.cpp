// Entry points that create, release and fill the instance block.
#include "boundary/proc_data.h"
#include "boundary/routine_slots.h"

using namespace ktpnm;

extern "C" {

KTPNM_API ProcData *KtAllocProc(void) {
    MemHandle handle = MemAlloc(kMemFixed | kMemZeroFill, sizeof(ProcData));
    if (handle == nullptr) return nullptr;
    auto *proc = static_cast<ProcData *>(MemLock(handle));
    proc->ownHandle = handle;
    return proc;
}

KTPNM_API void KtFreeProc(ProcData *proc) {
    if (proc == nullptr || proc->ownHandle == nullptr) return;
    MemHandle handle = proc->ownHandle;
    MemUnlock(handle);
    MemFree(handle);
}

KTPNM_API void KtSetUser(uint32_t user1, uint32_t user2, ProcData *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

KTPNM_API KtRoutine KtSetSoRtn(uint16_t id, KtRoutine routine, ProcData *proc) {
    if (routine == nullptr) routine = EmptyRoutine();
    int slot = SlotForIdentifier(id);
    if (slot >= 0) proc->slots[slot] = routine;
    return routine;
}

// The empty routine: takes any arguments, does nothing. Its other three names are aliases, so all
// four share one address.
KTPNM_API void KtDoSpecial(void) {}
// The compiler sees that the routine cannot throw; the aliases need not repeat that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
KTPNM_API void KtGetSectionData(void) __attribute__((alias("KtDoSpecial")));
KTPNM_API void KtSetSectionData(void) __attribute__((alias("KtDoSpecial")));
KTPNM_API void KtStreamReadRecord(void) __attribute__((alias("KtDoSpecial")));
#pragma GCC diagnostic pop

}  // extern "C"
