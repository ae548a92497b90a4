// Restart points: recording, copying out and in, and seeking back to them.
#include "stream/save_restore.h"

#include <cstring>

#include "input/local_file.h"

namespace ktpnm {

Reason RecordPosition(ProcData *proc) {
    // Before the first open, or after one refused by identifier, there is no local file to ask.
    if (proc->localFile == nullptr) return Reason::kNoLocalFile;
    // End of data may have ended the last number read; the fetch that met it moved nothing, and a
    // restart point never lies past the data.
    proc->save.position = LocalFileDataPosition(proc->localFile);
    return Reason::kNone;
}

Reason ReturnToPosition(ProcData *proc) {
    if (proc->localFile == nullptr) return Reason::kNoLocalFile;
    return LocalFileSeek(proc->localFile, proc->save.position) == 0 ? Reason::kNone : Reason::kSeekFailed;
}

void CopyRestartPointOut(const ProcData *proc, void *destination) {
    std::memcpy(destination, &proc->save, sizeof proc->save);
}

void CopyRestartPointIn(ProcData *proc, const void *source) { std::memcpy(&proc->save, source, sizeof proc->save); }

void ResetRowCounter(ProcData *proc) { proc->save.row = 0; }

}  // namespace ktpnm
