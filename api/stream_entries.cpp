// The stream entry points and the restart record's copies: each passes the call to the lifecycle
// and turns its reason into the status hosts know.
#include "instance/instance.h"
#include "stream/open_close.h"
#include "stream/rows.h"
#include "stream/save_restore.h"

using namespace ktpnm;

namespace {

constexpr KtStatus kFailed = -1;

KtStatus StatusOf(Reason reason) { return reason == Reason::kNone ? 0 : kFailed; }

}  // namespace

extern "C" {

// The first argument of every stream entry point but the open is ignored in favour of the local
// file the instance holds. A null instance, what KtAllocProc gives when memory runs out, fails
// every one of them before anything is called.

KTPNM_API KtStatus KtStreamOpen(LocalFile *localFile, uint32_t fileId, uint32_t reserved, FileInfo *fileInfo,
                                ProcData *proc) {
    (void)reserved;
    if (proc == nullptr) return kFailed;
    return StatusOf(OpenStream(localFile, fileId, fileInfo, proc));
}

KTPNM_API KtStatus KtStreamSection(LocalFile *, ProcData *proc) {
    if (proc == nullptr) return kFailed;
    DescribeSection(proc);
    return 0;
}

KTPNM_API KtStatus KtStreamRead(LocalFile *, ProcData *proc) {
    if (proc == nullptr) return kFailed;
    return StatusOf(DeliverRows(proc));
}

KTPNM_API KtStatus KtStreamTell(LocalFile *, ProcData *proc) {
    if (proc == nullptr) return kFailed;
    return StatusOf(RecordPosition(proc));
}

KTPNM_API KtStatus KtStreamSeek(LocalFile *, ProcData *proc) {
    if (proc == nullptr) return kFailed;
    return StatusOf(ReturnToPosition(proc));
}

// A null instance holds no row buffer, as a closed one does.
KTPNM_API int32_t KtStreamClose(LocalFile *, ProcData *proc) {
    if (proc == nullptr) return kNoRowBufferHeld;
    return CloseStream(proc);
}

KTPNM_API void KtGetData(void *destination, ProcData *proc) {
    if (destination == nullptr || proc == nullptr) return;
    CopyRestartPointOut(proc, destination);
}

KTPNM_API void KtSetData(const void *source, ProcData *proc) {
    if (source == nullptr || proc == nullptr) return;
    CopyRestartPointIn(proc, source);
}

KTPNM_API int32_t InitProcData(ProcData *proc) {
    if (proc != nullptr) ClearPrivateState(proc);
    return 0;
}

KTPNM_API ProcData *InitSaveData(ProcData *proc) {
    if (proc != nullptr) ResetRowCounter(proc);
    return proc;
}

}  // extern "C"
