// The stream entry points and the restart record's copies: each passes the call to the lifecycle
// and turns its reason into the status hosts know.
#include "stream/open_close.h"
#include "stream/rows.h"
#include "stream/save_restore.h"

using namespace ktpnm;

namespace {

KtStatus StatusOf(Reason reason) { return reason == Reason::kNone ? 0 : -1; }

}  // namespace

extern "C" {

// The first argument of every stream entry point but the open is ignored in favour of the local
// file the instance holds.

KTPNM_API KtStatus KtStreamOpen(LocalFile *localFile, uint32_t fileId, uint32_t reserved, FileInfo *fileInfo,
                                ProcData *proc) {
    (void)reserved;
    return StatusOf(OpenStream(localFile, fileId, fileInfo, proc));
}

KTPNM_API KtStatus KtStreamSection(LocalFile *, ProcData *proc) {
    DescribeSection(proc);
    return 0;
}

KTPNM_API KtStatus KtStreamRead(LocalFile *, ProcData *proc) { return StatusOf(DeliverRows(proc)); }

KTPNM_API KtStatus KtStreamTell(LocalFile *, ProcData *proc) { return StatusOf(RecordPosition(proc)); }

KTPNM_API KtStatus KtStreamSeek(LocalFile *, ProcData *proc) { return StatusOf(ReturnToPosition(proc)); }

KTPNM_API int32_t KtStreamClose(LocalFile *, ProcData *proc) { return CloseStream(proc); }

KTPNM_API void KtGetData(void *destination, ProcData *proc) { CopyRestartPointOut(proc, destination); }

KTPNM_API void KtSetData(const void *source, ProcData *proc) { CopyRestartPointIn(proc, source); }

KTPNM_API int32_t InitProcData(ProcData *proc) {
    ClearPrivateState(proc);
    return 0;
}

KTPNM_API ProcData *InitSaveData(ProcData *proc) {
    ResetRowCounter(proc);
    return proc;
}

}  // extern "C"
