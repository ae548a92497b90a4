/*
 * Makes a stream that can be read only once readable at any position: takeUpTo appends its bytes
 * to the scratch file until a wanted end is reached, and readAt and peek then serve from that copy
 * through readCopy. copied_ is both the copy's length and the offset of the next append, so it
 * moves only after a successful write.
 */
#include "ktview/stream_copy.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ktview/system.h"
#include "layer/descriptor.h"

namespace ktview {
namespace {

// Bytes taken from the stream at once: a pipe's buffer holds 64 KiB.
constexpr std::size_t kTakeBytes = 64 * 1024;
// Positions stop one short of 2^32, as the filter's are 32-bit.
constexpr uint64_t kLastPosition = kthost::kAddressableBytes - 1;

}  // namespace

StreamCopy::StreamCopy(int fd, int scratch) : fd_(fd), scratch_(scratch) {}

StreamCopy::~StreamCopy() { ::close(scratch_); }

int StreamCopy::takeUpTo(uint64_t end) {
    // Nothing past what a 32-bit position addresses is kept; a read there fails (readAt).
    if (end > kthost::kAddressableBytes) end = kthost::kAddressableBytes;
    std::vector<uint8_t> chunk;
    while (copied_ < end && !ended_) {
        const uint64_t room = kthost::kAddressableBytes - copied_;
        chunk.resize(room < kTakeBytes ? static_cast<std::size_t>(room) : kTakeBytes);
        const long got = kthost::ReadNext(fd_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) {
            // Remembered so that the stream is not read again: a terminal could wait for fresh
            // input after its end-of-file.
            ended_ = true;
            break;
        }
        if (!WriteAt(scratch_, chunk.data(), static_cast<std::size_t>(got), copied_)) return copyError_ = errno;
        copied_ += static_cast<uint64_t>(got);
    }
    return 0;
}

long StreamCopy::readCopy(uint64_t position, void *destination, std::size_t size) {
    if (position >= copied_) return 0;
    const uint64_t held = copied_ - position;
    const std::size_t wanted = held < size ? static_cast<std::size_t>(held) : size;
    for (;;) {
        const long got = kthost::ReadAtOffset(scratch_, destination, wanted, position);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int StreamCopy::readAt(void *destination, uint32_t size, uint32_t *count) {
    *count = 0;
    const uint64_t room = kLastPosition - position_;
    const uint32_t wanted = room < size ? static_cast<uint32_t>(room) : size;
    // Near the limit the read is shortened: 10 bytes before kLastPosition, a request for 100
    // becomes 10. At the limit wanted is 0, and one byte more is asked for to tell a stream that
    // ends there (0 bytes, no error) from one that goes on (EFBIG).
    if (int error = takeUpTo(uint64_t{position_} + (wanted > 0 ? wanted : 1)); error != 0) return error;
    if (wanted == 0 && size > 0) return copied_ > position_ ? copyError_ = EFBIG : 0;
    const long got = readCopy(position_, destination, wanted);
    if (got < 0) return errno;
    *count = static_cast<uint32_t>(got);
    return 0;
}

int StreamCopy::canSeekTo(uint32_t) { return 0; }

long StreamCopy::peek(uint32_t position, void *destination, std::size_t size) {
    if (int error = takeUpTo(uint64_t{position} + size); error != 0) {
        errno = error;
        return -1;
    }
    return readCopy(position, destination, size);
}

}  // namespace ktview
