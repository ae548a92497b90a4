#include "ktview/png_writer.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace ktview {
namespace {

constexpr std::size_t kWriteBuffer = 64 * 1024;
constexpr uint32_t kLargestPngSide = 0x7FFFFFFF;

}  // namespace

PngWriter::PngWriter(int fd, std::string name, int compression, WarningSink warnings)
    : fd_(fd),
      name_(std::move(name)),
      compression_(compression),
      warnings_(std::move(warnings)),
      buffer_(kWriteBuffer) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &OnError, &OnWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
}

PngWriter::~PngWriter() {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
}

bool PngWriter::failWith(const std::string &why) {
    if (failure_.empty()) failure_ = why;
    return false;
}

void PngWriter::OnError(png_structp png, png_const_charp message) {
    auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
    if (self->writeError_ != 0) {
        self->failWith("cannot write " + self->name_ + ": " + std::strerror(self->writeError_));
    } else {
        self->failWith("cannot write " + self->name_ + " as PNG: " + message);
    }
    png_longjmp(png, 1);
}

void PngWriter::OnWarning(png_structp png, png_const_charp message) {
    auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
    if (self->warnings_) self->warnings_(std::string("libpng: ") + message);
}

void PngWriter::OnWrite(png_structp png, png_bytep data, png_size_t size) {
    auto *self = static_cast<PngWriter *>(png_get_io_ptr(png));
    while (size > 0) {
        if (self->used_ == self->buffer_.size() && !self->flushBuffer()) png_error(png, "write failed");
        std::size_t n = std::min(size, self->buffer_.size() - self->used_);
        std::memcpy(self->buffer_.data() + self->used_, data, n);
        self->used_ += n;
        data += n;
        size -= n;
    }
}

void PngWriter::OnFlush(png_structp png) {
    auto *self = static_cast<PngWriter *>(png_get_io_ptr(png));
    if (!self->flushBuffer()) png_error(png, "write failed");
}

bool PngWriter::flushBuffer() {
    const uint8_t *p = buffer_.data();
    std::size_t left = used_;
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_ = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    used_ = 0;
    return true;
}

// Each function that calls into libpng sets its own jump point and holds nothing that needs
// destroying, so a libpng error returns here cleanly.
bool PngWriter::begin(const kthost::ImageLayout &layout) {
    if (png_ == nullptr || info_ == nullptr) return failWith("cannot write " + name_ + ": out of memory");
    if (layout.width == 0 || layout.height == 0) {
        return failWith(
            kthost::Format("the image is empty (%u x %u pixels), which PNG cannot hold", layout.width, layout.height));
    }
    if (layout.width > kLargestPngSide) {
        return failWith(kthost::Format("the image is %u pixels wide, more than PNG can hold", layout.width));
    }
    const kthost::PixelKindFacts *pixels = kthost::FindPixelKind(layout.pixelKind);
    if (pixels == nullptr) return failWith("the image's pixel kind is unknown to ktview");
    const int bitDepth = static_cast<int>(layout.bitsPerPixel / pixels->samplesPerPixel);
    const int colourType = pixels->samplesPerPixel == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, this, &OnWrite, &OnFlush);
    if (compression_ >= 0) png_set_compression_level(png_, compression_);
    png_set_user_limits(png_, kLargestPngSide, kLargestPngSide);
    png_set_IHDR(png_, info_, layout.width, layout.height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
    // PBM rows carry 1 for black; in a grey PNG 0 is black.
    if (pixels->oneIsBlack) png_set_invert_mono(png_);
    return true;
}

bool PngWriter::row(uint32_t, const uint8_t *bytes, std::size_t) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, bytes);
    return true;
}

bool PngWriter::finish() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    if (!flushBuffer()) return failWith("cannot write " + name_ + ": " + std::strerror(writeError_));
    return true;
}

}  // namespace ktview
