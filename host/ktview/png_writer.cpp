#include "ktview/png_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ktview {

bool DescriptorSink::write(const uint8_t *bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string DescriptorSink::failure() const { return "cannot write " + name_ + ": " + std::strerror(error_); }

PngWriter::PngWriter(int fd, std::string name, int compression, ThreadBudget *threads)
    : sink_(fd, name), encoder_(sink_, name, PngEncoderSettings{compression, threads}) {}

bool PngWriter::failWith(const std::string &why) {
    if (failure_.empty()) failure_ = why;
    return false;
}

bool PngWriter::begin(const kthost::ImageLayout &layout) {
    const kthost::PixelKindFacts *pixels = kthost::FindPixelKind(layout.pixelKind);
    if (pixels == nullptr) return failWith("the image's pixel kind is unknown to ktview");
    PngHeader header;
    header.width = layout.width;
    header.height = layout.height;
    header.bitDepth = static_cast<uint8_t>(layout.bitsPerPixel / pixels->samplesPerPixel);
    header.colourType = pixels->samplesPerPixel == 3 ? kPngRgb : kPngGrey;
    if (!encoder_.begin(header)) return false;
    invert_ = pixels->oneIsBlack;
    if (invert_) {
        const unsigned used = layout.width % 8;
        lastByteMask_ = static_cast<uint8_t>(used == 0 ? 0xFF : 0xFF << (8 - used));
        converted_.resize(encoder_.rowBytes());
    }
    return true;
}

bool PngWriter::row(uint32_t, const uint8_t *bytes, std::size_t size) {
    const std::size_t rowBytes = encoder_.rowBytes();
    if (size < rowBytes) return failWith("the filter delivered a row shorter than the image's rows");
    if (!invert_) return encoder_.row(bytes);
    for (std::size_t i = 0; i < rowBytes; ++i) converted_[i] = static_cast<uint8_t>(~bytes[i]);
    converted_[rowBytes - 1] &= lastByteMask_;
    return encoder_.row(converted_.data());
}

bool PngWriter::finish() { return encoder_.finish(); }

}  // namespace ktview
