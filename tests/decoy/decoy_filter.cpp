// A stand-in for another filter of the same interface: it exports the same 27 names, and every one
// of them only counts that it ran. Loaded into the global scope before the real filter, it shows
// whether the filter's own references to its exported names can be taken over.
#include "ktpnm.h"

namespace {
int calls = 0;
}

extern "C" {

__attribute__((visibility("default"))) int DecoyCallCount(void) { return calls; }

KtStatus KtStreamOpen(LocalFile *, uint32_t, uint32_t, FileInfo *, ProcData *) {
    ++calls;
    return -1;
}
KtStatus KtStreamSection(LocalFile *, ProcData *) {
    ++calls;
    return -1;
}
KtStatus KtStreamRead(LocalFile *, ProcData *) {
    ++calls;
    return -1;
}
KtStatus KtStreamTell(LocalFile *, ProcData *) {
    ++calls;
    return -1;
}
KtStatus KtStreamSeek(LocalFile *, ProcData *) {
    ++calls;
    return -1;
}
int32_t KtStreamClose(LocalFile *, ProcData *) {
    ++calls;
    return 1;
}
int16_t KtGetInfo(void *, uint16_t) {
    ++calls;
    return 0;
}
void KtGetData(void *, ProcData *) { ++calls; }
void KtSetData(const void *, ProcData *) { ++calls; }
void KtLocalUp(HostFile *, LocalFile **, ProcData *) { ++calls; }
HostFile *KtLocalDown(LocalFile *, HostFile **) {
    ++calls;
    return nullptr;
}
ProcData *KtAllocProc(void) {
    ++calls;
    return nullptr;
}
void KtFreeProc(ProcData *) { ++calls; }
void KtSetUser(uint32_t, uint32_t, ProcData *) { ++calls; }
KtRoutine KtSetSoRtn(uint16_t, KtRoutine routine, ProcData *) {
    ++calls;
    return routine;
}
KtRoutine *KtGetRtns(KtRoutine *table, uint16_t) {
    ++calls;
    return table;
}
void KtDoSpecial(void) { ++calls; }
void KtGetSectionData(void) { ++calls; }
void KtSetSectionData(void) { ++calls; }
void KtStreamReadRecord(void) { ++calls; }
int32_t InitProcData(ProcData *) {
    ++calls;
    return 0;
}
ProcData *InitSaveData(ProcData *proc) {
    ++calls;
    return proc;
}
int16_t iGetFirstNonWS(ProcData *) {
    ++calls;
    return -1;
}
uint32_t dwGetInt(ProcData *) {
    ++calls;
    return 0;
}
void GetPbmHeader(ProcData *) { ++calls; }
uint32_t dwGetPixel(ProcData *) {
    ++calls;
    return 0;
}
uint32_t dwCalcBytesPerLine(ProcData *) {
    ++calls;
    return 0;
}

}  // extern "C"
