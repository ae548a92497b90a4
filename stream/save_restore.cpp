// Restart points: recording, copying out and in, and seeking back to them.
#include <cstring>

#include "boundary/proc_data.h"
#include "input/local_file.h"

using namespace ktpnm;

extern "C" {

KTPNM_API KtStatus KtStreamTell(LocalFile *localFile, ProcData *proc) {
    (void)localFile;
    // Before the first open, or after one refused by identifier, there is no local file to ask.
    if (proc->localFile == nullptr) return -1;
    // End of data may have ended the last number read; the fetch that met it moved nothing, and a
    // restart point never lies past the data.
    proc->save.position = LocalFileDataPosition(proc->localFile);
    return 0;
}

KTPNM_API KtStatus KtStreamSeek(LocalFile *localFile, ProcData *proc) {
    (void)localFile;
    if (proc->localFile == nullptr) return -1;
    return LocalFileSeek(proc->localFile, proc->save.position);
}

KTPNM_API void KtGetData(void *destination, ProcData *proc) {
    std::memcpy(destination, &proc->save, sizeof proc->save);
}

KTPNM_API void KtSetData(const void *source, ProcData *proc) {
    std::memcpy(&proc->save, source, sizeof proc->save);
}

KTPNM_API ProcData *InitSaveData(ProcData *proc) {
    proc->save.row = 0;
    return proc;
}

}  // extern "C"
