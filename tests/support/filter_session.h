// One filter instance over an in-memory file, driven in the order a host uses.
#pragma once

#include <string>

#include "ktpnm.h"
#include "support/memory_host_file.h"
#include "support/so_recorder.h"

namespace kttest {

struct FilterSession {
    explicit FilterSession(std::string data);
    ~FilterSession();
    FilterSession(const FilterSession &) = delete;
    FilterSession &operator=(const FilterSession &) = delete;

    KtStatus open(uint32_t fileId);
    KtStatus section() { return KtStreamSection(nullptr, proc); }
    KtStatus read() { return KtStreamRead(nullptr, proc); }
    KtStatus tell() { return KtStreamTell(nullptr, proc); }
    KtStatus seek() { return KtStreamSeek(nullptr, proc); }
    int32_t close();
    SaveData saved();                         // KtStreamTell then KtGetData
    KtStatus restore(const SaveData &point);  // KtSetData then KtStreamSeek

    // Opens with the identifier, announces the section and reads until the image is complete or
    // a read fails (at most `maxCalls` read calls). Returns the last read status.
    KtStatus readAll(uint32_t fileId, int maxCalls = 1 << 20);

    MemoryHostFile file;
    SoRecorder so;
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
    FileInfo info{};
    bool isOpen = false;
};

// The file identifier that belongs to a Netpbm variant.
uint32_t IdentifierForVariant(int type);

}  // namespace kttest
