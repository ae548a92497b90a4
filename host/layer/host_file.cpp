/*
 * Answers the filter's read, seek and tell calls from a file descriptor or from memory. A call
 * comes in through a pointer in the C record, From finds the object behind it, and onRead, onSeek
 * or onTell does the work. A read then goes to the derived class's readAt and ends in
 * completeRead, which moves the shared position and reports the call. MemoryHostFile puts its own
 * shorter read in the record. peek leaves the filter's position alone, though on a stream it may
 * take bytes from the descriptor.
 */
#include "layer/host_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "layer/descriptor.h"

namespace kthost {
namespace {

// Positions stop one short of 2^32 so that a 32-bit position never wraps to 0.
constexpr uint64_t kLastPosition = kAddressableBytes - 1;

// The position must not exceed kLastPosition, or the subtraction wraps. At position 4294967290 a
// request for 10 bytes is cut to 5.
uint32_t ReadableFrom(uint64_t position, uint32_t size) {
    uint64_t room = kLastPosition - position;
    return static_cast<uint32_t>(room < size ? room : size);
}

}  // namespace

HostFileRecord::HostFileRecord() {
    record_.file.member0 = nullptr;
    record_.file.read = &Read;
    record_.file.member2 = nullptr;
    record_.file.seek = &Seek;
    record_.file.tell = &Tell;
    // From follows this pointer back, so the object must stay at the address where it was built.
    record_.self = this;
}

HostFileRecord &HostFileRecord::From(HostFile *file) {
    // The record is the first member of a standard-layout struct that also holds the object.
    return *reinterpret_cast<Record *>(file)->self;
}

int32_t HostFileRecord::Read(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
    return From(file).onRead(destination, size, count);
}

int32_t HostFileRecord::Seek(HostFile *file, int32_t origin, uint32_t offset) {
    return From(file).onSeek(origin, offset);
}

int32_t HostFileRecord::Tell(HostFile *file, uint32_t *position) { return From(file).onTell(position); }

void HostFileRecord::routeCalls(HostReadFn read, HostTellFn tell) {
    record_.file.read = read;
    record_.file.tell = tell;
}

HostFileSource::HostFileSource() { routeCalls(record()->read, &Tell); }

int32_t HostFileSource::Tell(HostFile *file, uint32_t *position) {
    // The qualified name makes this a direct call instead of a virtual one.
    return static_cast<HostFileSource &>(From(file)).HostFileSource::onTell(position);
}

int32_t HostFileSource::completeRead(int error, uint32_t size, uint32_t copied, uint32_t *count) {
    // A failed read counts as zero bytes even if some were copied, so the position stays put and
    // the read can be repeated.
    if (error != 0) {
        lastError_ = error;
        copied = 0;
    } else if (copied == 0 && size > 0) {
        sawEnd_ = true;
    }
    position_ += copied;
    *count = copied;
    int32_t status = error != 0 ? -1 : 0;
    report(HostFileCall::Read, size, copied, status);
    return status;
}

int32_t HostFileSource::onRead(void *destination, uint32_t size, uint32_t *count) {
    uint32_t copied = 0;
    const uint32_t position = position_;
    const int error = readAt(destination, size, &copied);
    // Runs before completeRead moves the position; failed and empty reads are not shown to the
    // watcher.
    if (error == 0 && copied > 0 && watcher_ != nullptr) {
        watcher_->onBytesRead(position, static_cast<const uint8_t *>(destination), copied);
    }
    return completeRead(error, size, copied, count);
}

int32_t HostFileSource::onSeek(int32_t origin, uint32_t offset) {
    HostFileSource &self = *this;
    // Only origin 0, counting from the start of the data, is accepted. A refused seek leaves the
    // position unchanged.
    int error = origin != 0 ? EINVAL : self.canSeekTo(offset);
    if (error == 0) {
        self.position_ = offset;
    } else {
        self.lastError_ = error;
    }
    int32_t status = error != 0 ? -1 : 0;
    self.report(HostFileCall::Seek, offset, 0, status);
    return status;
}

int32_t HostFileSource::onTell(uint32_t *position) {
    HostFileSource &self = *this;
    *position = self.position_;
    self.report(HostFileCall::Tell, 0, self.position_, 0);
    return 0;
}

// ---- Over a file descriptor ----------------------------------------------------------------------

FdHostFile::FdHostFile(int fd) : fd_(fd) {
    // The descriptor's offset at this moment becomes position 0: if it stands at 100, position 20
    // is read from offset 120. A negative answer selects stream reading.
    int64_t here = SeekableOffset(fd);
    seekable_ = here >= 0;
    if (seekable_) startOffset_ = static_cast<uint64_t>(here);
}

int FdHostFile::readAt(void *destination, uint32_t size, uint32_t *count) {
    *count = 0;
    uint32_t wanted = ReadableFrom(position_, size);
    if (wanted == 0 && size > 0) {
        // At the last addressable position: anything further cannot be given a 32-bit position.
        char probe;
        // A byte found here means the data goes on past the addressable range, hence EFBIG; with
        // none the read ends as at a normal end of data.
        long more = peek(position_, &probe, 1);
        if (more < 0) return errno != 0 ? errno : EIO;
        return more > 0 ? EFBIG : 0;
    }
    if (!seekable_) return readStream(destination, wanted, count);
    for (;;) {
        long got = ReadAtOffset(fd_, destination, wanted, startOffset_ + position_);
        if (got >= 0) {
            *count = static_cast<uint32_t>(got);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int FdHostFile::canSeekTo(uint32_t offset) {
    if (seekable_) return 0;
    // A stream can go back only into the bytes kept from its start, or stay where it is.
    if (offset < head_.size() || offset == consumed_) return 0;
    // With 512 bytes kept and 2000 consumed, offsets 0 to 511 and 2000 pass, while 1000 is
    // refused.
    return ESPIPE;
}

// Extends the kept start of a stream to `size` bytes. It can grow only while it holds everything
// consumed so far; once readStream has taken bytes directly, appending would leave a gap. Stopping
// short still returns 0, so peek checks the length itself.
int FdHostFile::fillHead(std::size_t size) {
    while (head_.size() < size && consumed_ == head_.size()) {
        uint8_t chunk[4096];
        std::size_t want = size - head_.size() < sizeof chunk ? size - head_.size() : sizeof chunk;
        long got = ReadNext(fd_, chunk, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        head_.insert(head_.end(), chunk, chunk + got);
        consumed_ += static_cast<uint64_t>(got);
    }
    return 0;
}

int FdHostFile::readStream(void *destination, uint32_t size, uint32_t *count) {
    auto *out = static_cast<uint8_t *>(destination);
    // Kept bytes are served first, and a read does not cross their end: with 512 kept, 100 bytes
    // asked for at 500 deliver 12, and the next read goes on from the descriptor.
    if (position_ < head_.size()) {
        std::size_t available = head_.size() - position_;
        std::size_t n = available < size ? available : size;
        std::memcpy(out, head_.data() + position_, n);
        *count = static_cast<uint32_t>(n);
        return 0;
    }
    // Past the kept bytes the descriptor can only supply what comes next, so the position must
    // equal the count consumed.
    if (position_ != consumed_) return ESPIPE;
    for (;;) {
        long got = ReadNext(fd_, out, size);
        if (got >= 0) {
            consumed_ += static_cast<uint64_t>(got);
            *count = static_cast<uint32_t>(got);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

long FdHostFile::peek(uint32_t position, void *destination, std::size_t size) {
    if (seekable_) {
        for (;;) {
            long got = ReadAtOffset(fd_, destination, size, startOffset_ + position);
            if (got >= 0) return static_cast<long>(got);
            if (errno != EINTR) return -1;
        }
    }
    if (int error = fillHead(static_cast<std::size_t>(position) + size); error != 0) {
        errno = error;
        return -1;
    }
    if (position >= head_.size()) return 0;
    std::size_t available = head_.size() - position;
    std::size_t n = available < size ? available : size;
    std::memcpy(destination, head_.data() + position, n);
    return static_cast<long>(n);
}

// ---- Over memory ---------------------------------------------------------------------------------

MemoryHostFile::MemoryHostFile(const uint8_t *data, std::size_t size) : data_(data), size_(size) {
    // The base constructor has already set the tell routine, which is passed back unchanged.
    routeCalls(&Read, record()->tell);
}

// One call per refill. A read that delivers data and that no one observes completes here, with the
// copy made last so that nothing is kept across it; any other takes the general read, out of line.
int32_t MemoryHostFile::Read(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
    auto &self = static_cast<MemoryHostFile &>(From(file));
    const uint32_t position = self.position_;
    const uint32_t n = self.readableNow(size);
    // An empty read must go through completeRead, which records the end or the error.
    if (n == 0 || self.observed()) return ReadAsSource(self, destination, size, count);
    self.position_ = position + n;
    *count = n;
    std::memcpy(destination, self.data_ + position, n);
    return 0;
}

int32_t MemoryHostFile::ReadAsSource(MemoryHostFile &self, void *destination, uint32_t size, uint32_t *count) {
    return self.onRead(destination, size, count);
}

int MemoryHostFile::readAt(void *destination, uint32_t size, uint32_t *count) {
    *count = readableNow(size);
    if (*count == 0) return errorOfEmptyRead(size);
    std::memcpy(destination, data_ + position_, *count);
    return 0;
}

uint32_t MemoryHostFile::readableNow(uint32_t size) const {
    // A seek may have gone past the end, where the subtraction below would wrap. With 100 bytes of
    // data and position 90, a request for 50 delivers 10.
    if (position_ >= size_) return 0;
    const std::size_t available = size_ - position_;
    const uint32_t wanted = ReadableFrom(position_, size);
    return static_cast<uint32_t>(available < wanted ? available : wanted);
}

int MemoryHostFile::errorOfEmptyRead(uint32_t size) const {
    // Bytes remain but have no usable position, so this is an error and not the end of the data.
    return size > 0 && position_ == kLastPosition && size_ > kLastPosition ? EFBIG : 0;
}

// Any offset is accepted; reading from beyond the data delivers nothing.
int MemoryHostFile::canSeekTo(uint32_t) { return 0; }

long MemoryHostFile::peek(uint32_t position, void *destination, std::size_t size) {
    if (position >= size_) return 0;
    std::size_t available = size_ - position;
    std::size_t n = available < size ? available : size;
    std::memcpy(destination, data_ + position, n);
    return static_cast<long>(n);
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Replaces the vector's old contents. A MemoryHostFile built on these bytes only points at
    // them, so the vector must outlive it and not be resized meanwhile.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace kthost
