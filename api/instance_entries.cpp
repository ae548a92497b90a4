// The entry points that create and release the instance block and the local file, and fill the
// block's slots and user values.
#include "input/local_file.h"
#include "instance/instance.h"
#include "instance/routine_slots.h"

using namespace ktpnm;

extern "C" {

KTPNM_API ProcData *KtAllocProc(void) { return CreateInstance(); }

KTPNM_API void KtFreeProc(ProcData *proc) { ReleaseInstance(proc); }

// A null instance, what KtAllocProc gives when memory runs out, is left alone.
KTPNM_API void KtSetUser(uint32_t user1, uint32_t user2, ProcData *proc) {
    if (proc != nullptr) SetUserValues(proc, user1, user2);
}

KTPNM_API KtRoutine KtSetSoRtn(uint16_t id, KtRoutine routine, ProcData *proc) {
    if (proc == nullptr) return nullptr;
    return InstallRoutine(proc, id, routine);
}

// Wrapping the host's file also empties every routine slot, even when the local file cannot be made
// or has nowhere to go. A null host file gives a local file whose every read fails.
KTPNM_API void KtLocalUp(HostFile *hostFile, LocalFile **localFile, ProcData *proc) {
    if (localFile != nullptr) *localFile = CreateLocalFile(hostFile);
    if (proc != nullptr) ResetRoutineSlots(proc);
}

// The block is freed whether or not the host file has anywhere to go.
KTPNM_API HostFile *KtLocalDown(LocalFile *localFile, HostFile **hostFile) {
    HostFile *host = ReleaseLocalFile(localFile);
    if (hostFile != nullptr) *hostFile = host;
    return host;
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
