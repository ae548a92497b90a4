// One filter instance under test: the host layer's call sequence (FilterInstance) over the linked
// library, on the layer's scripted in-memory file, with the file and the routines recording what
// the filter does. It adds no session of its own: only the records and asserts a test needs.
#pragma once

#include <string>

#include "ktpnm.h"
#include "layer/filter_instance.h"
#include "layer/linked_entry_points.h"
#include "support/scripted_file.h"
#include "support/so_recorder.h"

namespace kttest {

using kthost::LinkedEntryPoints;

// The stream calls after the open pass no local file, so every test shows that the filter uses the
// one it stored.
struct TestInstance {
    explicit TestInstance(std::string data);
    TestInstance(const TestInstance &) = delete;
    TestInstance &operator=(const TestInstance &) = delete;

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

    ScriptedFile file;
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
