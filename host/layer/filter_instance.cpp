/*
 * Drives one filter through its table of entry points and traces each call with its result.
 * start() makes the instance and then the local file; the stream calls after open() go through
 * streamCall, which passes both on. proc_, local_ and open_ record what is held, so end() can undo
 * a start that stopped half way as well as a finished run. To go back to an earlier row, a caller
 * keeps the record from restartPoint() and hands it to restore().
 */
#include "layer/filter_instance.h"

#include <string>

namespace kthost {
namespace {

// For %p, which takes any object pointer as a pointer to void.
const void *Address(const void *pointer) { return pointer; }

}  // namespace

// The entry table and the tracer are kept by reference and used again in the destructor, so both
// must outlive this object.
FilterInstance::FilterInstance(const FilterEntryPoints &entry, Tracer &tracer, StreamLocalFile streamLocal)
    : kt_(entry), trace_(tracer), streamLocal_(streamLocal) {}

FilterInstance::~FilterInstance() { end(); }

bool FilterInstance::install(uint16_t id, KtRoutine routine, const char *name) {
    trace_.enterFormatted("KtSetSoRtn(%u, %s, %p)", id, name, Address(proc_));
    // A returned pointer other than the routine passed in counts as a refusal.
    const KtRoutine stored = kt_.setSoRtn(id, routine, proc_);
    trace_.leave(stored == routine ? "installed" : "not installed");
    return stored == routine;
}

// Call end() before a second start, since proc_ and local_ are overwritten here. A failed start
// frees nothing itself: what was made stays until end().
FilterInstance::StartResult FilterInstance::start(HostFile *file, const SoRoutineHost &host) {
    trace_.enter("KtAllocProc()");
    proc_ = kt_.allocProc();
    trace_.leaveFormatted("%p", Address(proc_));
    if (proc_ == nullptr) return StartResult::NoInstance;

    trace_.enterFormatted("KtLocalUp(%p, &local, %p)", Address(file), Address(proc_));
    kt_.localUp(file, &local_, proc_);
    trace_.leaveFormatted("local file %p", Address(local_));
    if (local_ == nullptr) return StartResult::NoLocalFile;

    // After KtLocalUp, which empties every slot.
    refusedRoutine_ = 0;
    for (const SoRoutineHost::Routine &r : host.routines()) {
        // If routines 3 and 5 are refused, the others are still installed and 3 is the one
        // reported.
        if (!install(r.id, r.routine, r.name) && refusedRoutine_ == 0) refusedRoutine_ = r.id;
    }
    trace_.enterFormatted("KtSetUser(0x%08X, 0x%08X, %p)", host.user1(), host.user2(), Address(proc_));
    kt_.setUser(host.user1(), host.user2(), proc_);
    trace_.leave("done");
    return refusedRoutine_ == 0 ? StartResult::Started : StartResult::RoutineRefused;
}

KtStatus FilterInstance::open(uint32_t identifier, FileInfo *info) {
    trace_.enterFormatted("KtStreamOpen(%p, %u, 0, %p, %p)", Address(local_), identifier, Address(info),
                          Address(proc_));
    const KtStatus status = kt_.streamOpen(local_, identifier, 0, info, proc_);
    trace_.leave(std::to_string(status));
    open_ = status == 0;
    return status;
}

template <typename Result>
Result FilterInstance::streamCall(const char *name, Result (*entry)(LocalFile *, ProcData *)) {
    // With tracing off, neither the arguments nor the result are turned into text.
    if (!trace_.on()) return entry(streamLocal(), proc_);
    trace_.enterFormatted("%s(%p, %p)", name, Address(streamLocal()), Address(proc_));
    const Result result = entry(streamLocal(), proc_);
    trace_.leave(std::to_string(result));
    return result;
}

KtStatus FilterInstance::section() { return streamCall("KtStreamSection", kt_.streamSection); }
KtStatus FilterInstance::read() { return streamCall("KtStreamRead", kt_.streamRead); }
KtStatus FilterInstance::tell() { return streamCall("KtStreamTell", kt_.streamTell); }
KtStatus FilterInstance::seek() { return streamCall("KtStreamSeek", kt_.streamSeek); }

SaveData FilterInstance::restartPoint() {
    tell();
    SaveData point{};
    trace_.enterFormatted("KtGetData(&point, %p)", Address(proc_));
    kt_.getData(&point, proc_);
    trace_.leaveFormatted("position %u, row %u", point.position, point.row);
    return point;
}

KtStatus FilterInstance::restore(const SaveData &point) {
    trace_.enterFormatted("KtSetData(position %u, row %u; %p)", point.position, point.row, Address(proc_));
    kt_.setData(&point, proc_);
    trace_.leave("done");
    return seek();
}

int32_t FilterInstance::close() {
    // Cleared whatever the call returns, so end() does not close the stream a second time.
    open_ = false;
    return streamCall("KtStreamClose", kt_.streamClose);
}

// The stream goes first because closing it takes both the local file and the instance. Clearing
// each pointer after its release makes a second end() do nothing.
void FilterInstance::end() {
    if (open_) close();
    if (local_ != nullptr) {
        HostFile *host = nullptr;
        trace_.enterFormatted("KtLocalDown(%p, &host)", Address(local_));
        kt_.localDown(local_, &host);
        trace_.leaveFormatted("host file %p", Address(host));
        local_ = nullptr;
    }
    if (proc_ != nullptr) {
        trace_.enterFormatted("KtFreeProc(%p)", Address(proc_));
        kt_.freeProc(proc_);
        trace_.leave("done");
        proc_ = nullptr;
    }
}

}  // namespace kthost
