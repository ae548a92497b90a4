// The test suite's host file: the host layer's scripted in-memory file over data the test owns,
// told to fail, to deliver short or empty reads, to overstate them or to move between calls, with
// every call the filter makes to it recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktpnm.h"
#include "layer/host_file.h"

namespace kttest {

using HostCall = kthost::HostFileCall::Kind;

struct HostCallRecord {
    HostCall call = HostCall::Read;
    uint32_t size = 0;    // read: bytes asked for
    uint32_t offset = 0;  // seek: the offset asked for
    uint32_t result = 0;  // read: the count stored; tell: the position stored
    int32_t status = 0;   // what the call returned

    bool operator==(const HostCallRecord &other) const;
};

// Shorthand for expected call sequences.
HostCallRecord ReadCall(uint32_t count);
HostCallRecord SeekCall(uint32_t offset);
HostCallRecord TellCall(uint32_t position);
HostCallRecord Failed(HostCallRecord record);  // the same call, answered with a failure
std::string Describe(const std::vector<HostCallRecord> &calls);

class ScriptedFile final : private kthost::HostFileObserver {
public:
    explicit ScriptedFile(std::string data = {});
    ScriptedFile(const ScriptedFile &) = delete;
    ScriptedFile &operator=(const ScriptedFile &) = delete;

    HostFile *host() { return file_.record(); }

    const std::vector<HostCallRecord> &calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    size_t countOf(HostCall call) const;

    uint32_t position() const { return file_.position(); }
    void moveTo(uint32_t position) { file_.moveTo(position); }  // the host moves its own position
    const std::string &data() const { return data_; }
    void append(const std::string &more);  // the file grows, as one being written

    // Each read delivers at most this many bytes (the filter always asks for 2048).
    void setBytesPerRead(uint32_t limit) { file_.script().readLimits = {limit}; }
    // A read stores this count whatever it copied (a host that overstates it).
    void setReportedReadCount(uint32_t count);
    // A read at the end of the data, which copies nothing, stores this count (as some I/O layers
    // answer 0xFFFFFFFF there).
    void setCountAtEnd(uint32_t count) {
        file_.script().overstatesAtEnd = true;
        file_.script().countAtEnd = count;
    }
    // Fails the call of this kind with this index (0-based, counted since construction).
    void failCall(HostCall call, size_t index);
    // The read with this index (0-based) succeeds but delivers nothing, as at the end of the file.
    void emptyRead(size_t index) { file_.script().emptyReads.push_back(static_cast<uint32_t>(index)); }
    // Fails every call of this kind from now on (until cleared).
    void failAll(HostCall call, bool fail = true) { file_.script().failEvery[call] = fail; }
    // A failing tell stores nothing; a failing read stores this count (its data must not be used).
    void setFailedReadCount(uint32_t count) { file_.script().failedReadCount = count; }

private:
    void onHostFileCall(const kthost::HostFileCall &call) override;

    std::string data_;
    kthost::MemoryHostFile file_;
    std::vector<HostCallRecord> calls_;
};

}  // namespace kttest
