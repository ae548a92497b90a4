// A stream (a pipe, a terminal) read as a file that can be read again: every byte taken from it is
// copied to an unnamed scratch file as it comes, and any position taken so far is read back from
// there. The filter reads the stream as it arrives, so an image is converted while it is still
// being written, and the copy holds only what was read.
#pragma once

#include <cstdint>

#include "layer/host_file.h"

namespace ktview {

class StreamCopy final : public kthost::HostFileSource {
public:
    // Over the stream `fd`, which it does not own, with the scratch file `scratch`, which it owns.
    StreamCopy(int fd, int scratch);
    ~StreamCopy() override;
    StreamCopy(const StreamCopy &) = delete;
    StreamCopy &operator=(const StreamCopy &) = delete;

    long peek(uint32_t position, void *destination, std::size_t size) override;

    // The errno of a failed write of the copy (or EFBIG once the stream reached the 4 GiB the filter
    // can address), 0 while the copy is whole; a read failure of the stream itself is not one.
    int copyError() const { return copyError_; }

private:
    int readAt(void *destination, uint32_t size, uint32_t *count) override;
    int canSeekTo(uint32_t offset) override;
    // Takes bytes from the stream into the copy until it holds `end` bytes or the stream ends.
    // Returns 0, or an errno value.
    int takeUpTo(uint64_t end);
    // Up to `size` bytes of the copy from `position`, at most what it holds; -1 with errno set.
    long readCopy(uint64_t position, void *destination, std::size_t size);

    int fd_;
    int scratch_;
    uint64_t copied_ = 0;  // bytes taken from the stream, all in the copy
    bool ended_ = false;   // the stream has no more
    int copyError_ = 0;
};

}  // namespace ktview
