// One filter instance over an in-memory file, driven by the host layer's call sequence over the
// linked library, with the file and the routines recording what the filter does.
#pragma once

#include <string>

#include "ktpnm.h"
#include "layer/filter_instance.h"
#include "layer/linked_entry_points.h"
#include "support/memory_host_file.h"
#include "support/so_recorder.h"

namespace kttest {

using kthost::LinkedEntryPoints;

// The stream calls after the open pass no local file, so every test shows that the filter uses the
// one it stored.
struct FilterSession {
    explicit FilterSession(std::string data);
    FilterSession(const FilterSession &) = delete;
    FilterSession &operator=(const FilterSession &) = delete;

    KtStatus open(uint32_t fileId) { return calls.open(fileId, &info); }
    KtStatus section() { return calls.section(); }
    KtStatus read() { return calls.read(); }
    KtStatus tell() { return calls.tell(); }
    KtStatus seek() { return calls.seek(); }
    int32_t close() { return calls.close(); }
    SaveData saved() { return calls.restartPoint(); }                         // KtStreamTell then KtGetData
    KtStatus restore(const SaveData &point) { return calls.restore(point); }  // KtSetData then KtStreamSeek
    // For a test that opens or closes with the entry points themselves.
    void setOpen(bool open) { calls.setOpen(open); }

    // Opens with the identifier, announces the section and reads until the image is complete or
    // a read fails (at most `maxCalls` read calls). Returns the last read status.
    KtStatus readAll(uint32_t fileId, int maxCalls = 1 << 20);

    MemoryHostFile file;
    SoRecorder so;
    FileInfo info{};
    kthost::Tracer tracer;  // off: the tests look at the records, not at traces
    kthost::FilterInstance calls;
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
};

// The file identifier that belongs to a Netpbm variant.
uint32_t IdentifierForVariant(int type);

}  // namespace kttest
