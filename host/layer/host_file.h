// The host's side of file reading: HostFile records over a file descriptor and over memory.
//
// The filter sees only the HostFile record at the start of each object and calls its read, seek and
// tell members. Positions are 32-bit and counted from the start of the data, so a source of 4 GiB
// or more cannot be addressed; such sources fail to read past that point instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktpnm.h"

namespace kthost {

// A HostFile call as it happened, for tracing.
struct HostFileCall {
    enum Kind { Read, Seek, Tell } kind = Read;
    uint32_t argument = 0;  // read: bytes asked for; seek: the offset
    uint32_t result = 0;    // read: bytes delivered; tell: the position stored
    int32_t status = 0;
};

class HostFileObserver {
public:
    virtual void onHostFileCall(const HostFileCall &call) = 0;

protected:
    ~HostFileObserver() = default;
};

// Sees every byte a read hands the filter, where it lay in the file, as the read delivers it.
class HostFileReadWatcher {
public:
    virtual void onBytesRead(uint32_t position, const uint8_t *bytes, uint32_t count) = 0;

protected:
    ~HostFileReadWatcher() = default;
};

// A HostFile record that hands the filter's calls to an object: the one way every host file here
// meets the filter, the host layer's own and the test suite's scripted one alike.
class HostFileRecord {
public:
    HostFileRecord();
    virtual ~HostFileRecord() = default;
    HostFileRecord(const HostFileRecord &) = delete;
    HostFileRecord &operator=(const HostFileRecord &) = delete;

    // The record the filter is given.
    HostFile *record() { return &record_.file; }

protected:
    // The filter's calls, with its arguments; each returns the status the filter sees.
    virtual int32_t onRead(void *destination, uint32_t size, uint32_t *count) = 0;
    virtual int32_t onSeek(int32_t origin, uint32_t offset) = 0;
    virtual int32_t onTell(uint32_t *position) = 0;

    // The object behind a record this class made.
    static HostFileRecord &From(HostFile *file);
    // Puts routines of a derived class in the record in place of the ones that call onRead and
    // onTell, for a class that knows its calls without a virtual dispatch; they make the same calls.
    void routeCalls(HostReadFn read, HostTellFn tell);

private:
    struct Record {
        HostFile file;
        HostFileRecord *self;
    };
    static int32_t Read(HostFile *file, void *destination, uint32_t size, uint32_t *count);
    static int32_t Seek(HostFile *file, int32_t origin, uint32_t offset);
    static int32_t Tell(HostFile *file, uint32_t *position);

    Record record_;
};

// A host file over data: it keeps the position, the last error and whether the data ended, and
// tells an observer of every call.
class HostFileSource : public HostFileRecord {
public:
    HostFileSource();

    // Copies up to `size` bytes from `position` into `destination` without moving the position the
    // filter sees; returns the number copied, or -1 with lastError() set.
    virtual long peek(uint32_t position, void *destination, std::size_t size) = 0;

    // The errno of the last failed read or seek, 0 when none failed.
    int lastError() const { return lastError_; }
    // True once a read has delivered nothing because the data ended.
    bool sawEnd() const { return sawEnd_; }
    void clearEnd() { sawEnd_ = false; }
    uint32_t position() const { return position_; }

    void setObserver(HostFileObserver *observer) { observer_ = observer; }
    void setReadWatcher(HostFileReadWatcher *watcher) { watcher_ = watcher; }

protected:
    // Reads at position(); stores the count copied. Returns 0, or an errno value.
    virtual int readAt(void *destination, uint32_t size, uint32_t *count) = 0;
    // Returns 0 when `offset` can be read from next, or an errno value.
    virtual int canSeekTo(uint32_t offset) = 0;

    // A read of `size` bytes whose readAt returned `error` after copying `copied`: keeps the
    // position, the error and the end, stores the count and tells the observer; the read's status.
    int32_t completeRead(int error, uint32_t size, uint32_t copied, uint32_t *count);
    // The tell: the one the record's routine makes.
    static int32_t Tell(HostFile *file, uint32_t *position);
    // The read: readAt and its completion.
    int32_t onRead(void *destination, uint32_t size, uint32_t *count) final;
    bool observed() const { return observer_ != nullptr || watcher_ != nullptr; }

    uint32_t position_ = 0;

private:
    int32_t onSeek(int32_t origin, uint32_t offset) final;
    int32_t onTell(uint32_t *position) final;
    // The call is made up only when someone observes it.
    void report(HostFileCall::Kind kind, uint32_t argument, uint32_t result, int32_t status) {
        if (observer_ != nullptr) observer_->onHostFileCall({kind, argument, result, status});
    }

    HostFileObserver *observer_ = nullptr;
    HostFileReadWatcher *watcher_ = nullptr;
    int lastError_ = 0;
    bool sawEnd_ = false;
};

// Over a file descriptor, which it does not own. A regular file (or anything that can be read at
// an offset) is read with pread; a pipe or terminal is read in order, keeping the bytes that
// peek() looked at, so the start can be read again once.
class FdHostFile final : public HostFileSource {
public:
    explicit FdHostFile(int fd);

    long peek(uint32_t position, void *destination, std::size_t size) override;
    bool seekable() const { return seekable_; }

private:
    int readAt(void *destination, uint32_t size, uint32_t *count) override;
    int canSeekTo(uint32_t offset) override;
    int readStream(void *destination, uint32_t size, uint32_t *count);
    int fillHead(std::size_t size);

    int fd_;
    bool seekable_;
    uint64_t startOffset_ = 0;   // where the data starts in a seekable descriptor
    std::vector<uint8_t> head_;  // stream only: the first bytes, as peek() read them
    uint64_t consumed_ = 0;      // stream only: bytes taken from the descriptor so far
};

// Over bytes in memory, which it does not own.
class MemoryHostFile final : public HostFileSource {
public:
    MemoryHostFile(const uint8_t *data, std::size_t size);

    long peek(uint32_t position, void *destination, std::size_t size) override;

private:
    int readAt(void *destination, uint32_t size, uint32_t *count) override;
    int canSeekTo(uint32_t offset) override;
    // The bytes a read of `size` delivers from the position, and the error of a read that delivers
    // none.
    uint32_t readableNow(uint32_t size) const;
    int errorOfEmptyRead(uint32_t size) const;
    // The record's read: this class's read, made without a virtual dispatch.
    static int32_t Read(HostFile *file, void *destination, uint32_t size, uint32_t *count);
    [[gnu::noinline]] static int32_t ReadAsSource(MemoryHostFile &self, void *destination, uint32_t size,
                                                  uint32_t *count);

    const uint8_t *data_;
    std::size_t size_;
};

// Reads the whole file at `path` into `bytes`, for a MemoryHostFile; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes);

// The largest number of bytes a 32-bit position can address.
constexpr uint64_t kAddressableBytes = uint64_t{1} << 32;

}  // namespace kthost
