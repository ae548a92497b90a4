// An in-memory host file that records every call the filter makes to it and can be told to fail,
// to deliver short reads or to move between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktpnm.h"
#include "layer/host_file.h"

namespace kttest {

enum class HostCall { Read, Seek, Tell };
constexpr size_t kHostCallKinds = 3;

struct HostCallRecord {
    HostCall call = HostCall::Read;
    uint32_t size = 0;    // read: bytes asked for
    int32_t origin = 0;   // seek
    uint32_t offset = 0;  // seek: the offset asked for
    uint32_t result = 0;  // read: the count stored; tell: the position stored
    int32_t status = 0;   // what the call returned
    uint32_t positionBefore = 0;

    bool operator==(const HostCallRecord &other) const;
};

// Shorthand for expected call sequences.
HostCallRecord ReadCall(uint32_t count);
HostCallRecord SeekCall(uint32_t offset);
HostCallRecord TellCall(uint32_t position);
HostCallRecord Failed(HostCallRecord record);  // the same call, answered with a failure
std::string Describe(const std::vector<HostCallRecord> &calls);

// On the host layer's HostFile record, which hands it the filter's calls.
class MemoryHostFile final : public kthost::HostFileRecord {
public:
    explicit MemoryHostFile(std::string data = {});

    HostFile *host() { return record(); }

    const std::vector<HostCallRecord> &calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    size_t countOf(HostCall call) const;

    uint32_t position() const { return position_; }
    void moveTo(uint32_t position) { position_ = position; }  // the host moves its own position
    const std::string &data() const { return data_; }
    void append(const std::string &more) { data_ += more; }  // the file grows, as one being written

    // Each read delivers at most this many bytes (the filter always asks for 2048).
    void setBytesPerRead(uint32_t limit) { bytesPerRead_ = limit; }
    // A read stores this count whatever it copied (to model a host that overstates it).
    void setReportedReadCount(uint32_t count) {
        reportedCount_ = count;
        overrideCount_ = true;
    }
    // A read at the end of the data, which copies nothing, stores this count (as some I/O layers
    // answer 0xFFFFFFFF there).
    void setCountAtEnd(uint32_t count) {
        countAtEnd_ = count;
        overrideCountAtEnd_ = true;
    }
    // Fails the call of this kind with this index (0-based, counted since construction).
    void failCall(HostCall call, size_t index) { failures_.push_back({call, index}); }
    // The read with this index (0-based) succeeds but delivers nothing, as at the end of the file.
    void emptyRead(size_t index) { emptyReads_.push_back(index); }
    // Fails every call of this kind from now on (until cleared).
    void failAll(HostCall call, bool fail = true);
    // A failing tell stores nothing; a failing read stores this count (its data must not be used).
    void setFailedReadCount(uint32_t count) { failedReadCount_ = count; }

private:
    struct Failure {
        HostCall call = HostCall::Read;
        size_t index;
    };

    int32_t onRead(void *destination, uint32_t size, uint32_t *count) override;
    int32_t onSeek(int32_t origin, uint32_t offset) override;
    int32_t onTell(uint32_t *position) override;
    bool shouldFail(HostCall call);
    // Keeps the call, answered with `status`, and returns the status.
    int32_t log(HostCallRecord record, int32_t status);
    static size_t Index(HostCall call) { return static_cast<size_t>(call); }

    std::string data_;
    uint32_t position_ = 0;
    uint32_t bytesPerRead_ = UINT32_MAX;
    uint32_t reportedCount_ = 0;
    bool overrideCount_ = false;
    uint32_t countAtEnd_ = 0;
    bool overrideCountAtEnd_ = false;
    uint32_t failedReadCount_ = 0;
    // By kind of call: whether every one fails, and how many were made.
    bool failAll_[kHostCallKinds] = {};
    size_t callsOf_[kHostCallKinds] = {};
    std::vector<Failure> failures_;
    std::vector<size_t> emptyReads_;
    std::vector<HostCallRecord> calls_;
};

}  // namespace kttest
