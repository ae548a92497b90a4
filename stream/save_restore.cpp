// Restart points: recording, copying out and in, and seeking back to them.
#include "stream/save_restore.h"

#include <cstring>

#include "input/local_file.h"

namespace ktpnm {

void RecordPosition(ProcData *proc) {
    // End of data may have ended the last number read; the fetch that met it moved nothing, and a
    // restart point never lies past the data.
    proc->save.position = LocalFileDataPosition(proc->localFile);
}

Reason ReturnToPosition(ProcData *proc) {
    return LocalFileSeek(proc->localFile, proc->save.position) == 0 ? Reason::kNone : Reason::kSeekFailed;
}

void CopyRestartPointOut(const ProcData *proc, void *destination) {
    std::memcpy(destination, &proc->save, sizeof proc->save);
}

void CopyRestartPointIn(ProcData *proc, const void *source) { std::memcpy(&proc->save, source, sizeof proc->save); }

void ResetRowCounter(ProcData *proc) { proc->save.row = 0; }

}  // namespace ktpnm
