#include "ktview/png_writer.h"

#include <cerrno>
#include <cstring>

#include "layer/descriptor.h"

namespace ktview {

bool DescriptorSink::write(const uint8_t *bytes, std::size_t size) {
    if (fd_ < 0) {
        kept_.insert(kept_.end(), bytes, bytes + size);
    } else if (!kthost::WriteAll(fd_, bytes, size)) {
        error_ = errno;
        return false;
    }
    taken_ += size;
    return true;
}

std::string DescriptorSink::failure() const { return "cannot write " + name_ + ": " + std::strerror(error_); }

PngWriter::PngWriter(int fd, std::string name, int compression, ThreadBudget *threads)
    : sink_(fd, name), encoder_(sink_, name, PngEncoderSettings{compression, threads, 0}) {}

}  // namespace ktview
