/*
 * Answers the filter's reads, seeks and tells from a string and keeps a record of each. A handler
 * notes the position, asks shouldFail, which also counts the call, then carries the call out or
 * refuses it and returns through log. The helpers at the top build, compare and print such records
 * for a test's expected sequence.
 */
#include "support/memory_host_file.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace kttest {

// Compares only the fields that mean something for the kind of call; positionBefore is never
// compared, so an expected record need not set it.
bool HostCallRecord::operator==(const HostCallRecord &other) const {
    if (call != other.call || status != other.status) return false;
    switch (call) {
        case HostCall::Read: return size == other.size && result == other.result;
        case HostCall::Seek: return offset == other.offset && origin == other.origin;
        case HostCall::Tell: return result == other.result;
    }
    return false;
}

HostCallRecord ReadCall(uint32_t count) { return {HostCall::Read, KT_LOCAL_BUFFER_SIZE, 0, 0, count}; }

HostCallRecord SeekCall(uint32_t offset) { return {HostCall::Seek, 0, 0, offset}; }

HostCallRecord TellCall(uint32_t position) { return {HostCall::Tell, 0, 0, 0, position}; }

HostCallRecord Failed(HostCallRecord record) {
    record.status = 1;
    return record;
}

std::string Describe(const std::vector<HostCallRecord> &calls) {
    std::ostringstream out;
    for (const HostCallRecord &c : calls) {
        switch (c.call) {
            case HostCall::Read: out << "read(" << c.size << ")->" << c.result; break;
            case HostCall::Seek: out << "seek(" << c.origin << "," << c.offset << ")"; break;
            case HostCall::Tell: out << "tell->" << c.result; break;
        }
        if (c.status != 0) out << "!";
        out << " ";
    }
    return out.str();
}

MemoryHostFile::MemoryHostFile(std::string data) : data_(std::move(data)) {}

size_t MemoryHostFile::countOf(HostCall call) const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [call](const HostCallRecord &r) { return r.call == call; }));
}

void MemoryHostFile::failAll(HostCall call, bool fail) { failAll_[Index(call)] = fail; }

bool MemoryHostFile::shouldFail(HostCall call) {
    // The index is the number of earlier calls of this kind. It advances on failing calls too, and
    // clearCalls does not reset it.
    const size_t index = callsOf_[Index(call)]++;
    if (failAll_[Index(call)]) return true;
    return std::any_of(failures_.begin(), failures_.end(),
                       [&](const Failure &f) { return f.call == call && f.index == index; });
}

int32_t MemoryHostFile::log(HostCallRecord record, int32_t status) {
    record.status = status;
    calls_.push_back(record);
    return status;
}

int32_t MemoryHostFile::onRead(void *destination, uint32_t size, uint32_t *count) {
    HostCallRecord record{HostCall::Read, size};
    record.positionBefore = position_;
    // A failed read leaves the destination and the position untouched.
    if (shouldFail(HostCall::Read)) {
        *count = failedReadCount_;
        record.result = failedReadCount_;
        return log(record, 1);
    }
    // A seek may put the position past the end; the test keeps the subtraction from wrapping round
    // to a huge count.
    uint32_t available = position_ < data_.size() ? static_cast<uint32_t>(data_.size() - position_) : 0;
    // With 5000 bytes of data, position 4096 and a request for 2048, 904 bytes are delivered
    // unless bytesPerRead_ is lower.
    uint32_t n = std::min({size, available, bytesPerRead_});
    // shouldFail has already counted this read, so its own index is one less.
    const size_t index = callsOf_[Index(HostCall::Read)] - 1;
    if (std::find(emptyReads_.begin(), emptyReads_.end(), index) != emptyReads_.end()) n = 0;
    if (n > 0) std::memcpy(destination, data_.data() + position_, n);
    // The position moves by what was copied, whatever count is stored. A count set for every read
    // goes before the one for the end of the data.
    position_ += n;
    *count = overrideCount_ ? reportedCount_ : overrideCountAtEnd_ && available == 0 ? countAtEnd_ : n;
    record.result = *count;
    return log(record, 0);
}

int32_t MemoryHostFile::onSeek(int32_t origin, uint32_t offset) {
    HostCallRecord record{HostCall::Seek, 0, origin, offset};
    record.positionBefore = position_;
    if (shouldFail(HostCall::Seek)) return log(record, 1);
    // The offset counts from the start of the data; the origin is only recorded.
    position_ = offset;
    return log(record, 0);
}

int32_t MemoryHostFile::onTell(uint32_t *position) {
    HostCallRecord record{HostCall::Tell};
    record.positionBefore = position_;
    if (shouldFail(HostCall::Tell)) return log(record, 1);  // stores nothing
    *position = position_;
    record.result = position_;
    return log(record, 0);
}

}  // namespace kttest
