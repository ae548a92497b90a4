// One filter instance over a host file, and the calls a host makes on it, in order:
//   KtAllocProc, KtLocalUp, KtSetSoRtn (notify, begin section, report error, image info, put row),
//   KtSetUser, KtStreamOpen, KtStreamSection, KtStreamRead until the end notice (with KtStreamTell
//   and KtGetData for restart points, KtSetData and KtStreamSeek to go back to one),
//   KtStreamClose, KtLocalDown, KtFreeProc.
// Every call is traced. The entry points come from a table, so the same sequence drives a library
// that was loaded (its routine table) and one that was linked (its exported functions).
#pragma once

#include <cstdint>

#include "ktpnm.h"
#include "layer/so_routines.h"
#include "layer/trace.h"

namespace kthost {

// The entry points, typed as the public header declares them.
struct FilterEntryPoints {
    KtStatus (*streamOpen)(LocalFile *, uint32_t, uint32_t, FileInfo *, ProcData *);
    KtStatus (*streamSection)(LocalFile *, ProcData *);
    KtStatus (*streamRead)(LocalFile *, ProcData *);
    KtStatus (*streamTell)(LocalFile *, ProcData *);
    KtStatus (*streamSeek)(LocalFile *, ProcData *);
    int16_t (*getInfo)(void *, uint16_t);
    void (*getData)(void *, ProcData *);
    void (*setData)(const void *, ProcData *);
    void (*localUp)(HostFile *, LocalFile **, ProcData *);
    HostFile *(*localDown)(LocalFile *, HostFile **);
    ProcData *(*allocProc)();
    void (*freeProc)(ProcData *);
    void (*setUser)(uint32_t, uint32_t, ProcData *);
    KtRoutine (*setSoRtn)(uint16_t, KtRoutine, ProcData *);
    int32_t (*streamClose)(LocalFile *, ProcData *);
};

class FilterInstance {
public:
    // What the stream calls after the open pass as their local file. The filter ignores it in favour
    // of the one the open stored: a host passes its own, a host that shows this passes none.
    enum class StreamLocalFile { Own, None };

    enum class StartResult {
        Started,
        NoInstance,      // KtAllocProc gave none
        NoLocalFile,     // KtLocalUp gave none
        RoutineRefused,  // KtSetSoRtn did not keep a routine: refusedRoutine() says which (the first)
    };

    FilterInstance(const FilterEntryPoints &entry, Tracer &tracer, StreamLocalFile streamLocal = StreamLocalFile::Own);
    // end().
    ~FilterInstance();
    FilterInstance(const FilterInstance &) = delete;
    FilterInstance &operator=(const FilterInstance &) = delete;

    // Creates the instance and the local file over `file`, installs the routines of `host` and its
    // user values. Stops at a missing instance or local file; installs every routine in any case.
    StartResult start(HostFile *file, const SoRoutineHost &host);
    uint16_t refusedRoutine() const { return refusedRoutine_; }

    KtStatus open(uint32_t identifier, FileInfo *info);
    KtStatus section();
    KtStatus read();
    KtStatus tell();
    KtStatus seek();
    // KtStreamTell and KtGetData: the restart point at the current row boundary.
    SaveData restartPoint();
    // KtSetData and KtStreamSeek; the status of the seek.
    KtStatus restore(const SaveData &point);
    // KtStreamClose, open or not.
    int32_t close();
    // KtStreamClose if open, KtLocalDown and KtFreeProc, once.
    void end();

    bool isOpen() const { return open_; }
    // For a host that opens or closes with the entry points themselves (from inside a routine, say):
    // whether end() has a stream to close.
    void setOpen(bool open) { open_ = open; }

    ProcData *proc() const { return proc_; }
    LocalFile *local() const { return local_; }

private:
    LocalFile *streamLocal() const { return streamLocal_ == StreamLocalFile::Own ? local_ : nullptr; }
    bool install(uint16_t id, KtRoutine routine, const char *name);
    // One call of the stream entry points that take the local file and the instance.
    template <typename Result>
    Result streamCall(const char *name, Result (*entry)(LocalFile *, ProcData *));

    const FilterEntryPoints &kt_;
    Tracer &trace_;
    StreamLocalFile streamLocal_;
    ProcData *proc_ = nullptr;
    LocalFile *local_ = nullptr;
    bool open_ = false;
    uint16_t refusedRoutine_ = 0;
};

}  // namespace kthost
