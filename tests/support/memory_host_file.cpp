#include "support/memory_host_file.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace kttest {

bool HostCallRecord::operator==(const HostCallRecord &other) const {
    if (call != other.call || status != other.status) return false;
    switch (call) {
        case HostCall::Read: return size == other.size && result == other.result;
        case HostCall::Seek: return offset == other.offset && origin == other.origin;
        case HostCall::Tell: return result == other.result;
    }
    return false;
}

HostCallRecord ReadCall(uint32_t count) {
    HostCallRecord r;
    r.call = HostCall::Read;
    r.size = KT_LOCAL_BUFFER_SIZE;
    r.result = count;
    return r;
}

HostCallRecord SeekCall(uint32_t offset) {
    HostCallRecord r;
    r.call = HostCall::Seek;
    r.offset = offset;
    return r;
}

HostCallRecord Failed(HostCallRecord record) {
    record.status = 1;
    return record;
}

HostCallRecord TellCall(uint32_t position) {
    HostCallRecord r;
    r.call = HostCall::Tell;
    r.result = position;
    return r;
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

void MemoryHostFile::failAll(HostCall call, bool fail) {
    switch (call) {
        case HostCall::Read: failAllRead_ = fail; break;
        case HostCall::Seek: failAllSeek_ = fail; break;
        case HostCall::Tell: failAllTell_ = fail; break;
    }
}

bool MemoryHostFile::shouldFail(HostCall call) {
    size_t index = 0;
    bool all = false;
    switch (call) {
        case HostCall::Read:
            index = reads_++;
            all = failAllRead_;
            break;
        case HostCall::Seek:
            index = seeks_++;
            all = failAllSeek_;
            break;
        case HostCall::Tell:
            index = tells_++;
            all = failAllTell_;
            break;
    }
    if (all) return true;
    return std::any_of(failures_.begin(), failures_.end(),
                       [&](const Failure &f) { return f.call == call && f.index == index; });
}

int32_t MemoryHostFile::onRead(void *destination, uint32_t size, uint32_t *count) {
    MemoryHostFile &self = *this;
    HostCallRecord record;
    record.call = HostCall::Read;
    record.size = size;
    record.positionBefore = self.position_;
    if (self.shouldFail(HostCall::Read)) {
        *count = self.failedReadCount_;
        record.result = self.failedReadCount_;
        record.status = 1;
        self.calls_.push_back(record);
        return 1;
    }
    uint32_t available =
        self.position_ < self.data_.size() ? static_cast<uint32_t>(self.data_.size() - self.position_) : 0;
    uint32_t n = std::min({size, available, self.bytesPerRead_});
    const size_t index = self.reads_ - 1;
    if (std::find(self.emptyReads_.begin(), self.emptyReads_.end(), index) != self.emptyReads_.end()) n = 0;
    if (n > 0) std::memcpy(destination, self.data_.data() + self.position_, n);
    self.position_ += n;
    *count = self.overrideCount_ ? self.reportedCount_ : n;
    record.result = *count;
    self.calls_.push_back(record);
    return 0;
}

int32_t MemoryHostFile::onSeek(int32_t origin, uint32_t offset) {
    MemoryHostFile &self = *this;
    HostCallRecord record;
    record.call = HostCall::Seek;
    record.origin = origin;
    record.offset = offset;
    record.positionBefore = self.position_;
    if (self.shouldFail(HostCall::Seek)) {
        record.status = 1;
        self.calls_.push_back(record);
        return 1;
    }
    self.position_ = offset;
    self.calls_.push_back(record);
    return 0;
}

int32_t MemoryHostFile::onTell(uint32_t *position) {
    MemoryHostFile &self = *this;
    HostCallRecord record;
    record.call = HostCall::Tell;
    record.positionBefore = self.position_;
    if (self.shouldFail(HostCall::Tell)) {
        record.status = 1;  // stores nothing
        self.calls_.push_back(record);
        return 1;
    }
    *position = self.position_;
    record.result = self.position_;
    self.calls_.push_back(record);
    return 0;
}

}  // namespace kttest
