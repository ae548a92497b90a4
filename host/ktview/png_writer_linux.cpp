/*
 * Writes a PNG through libpng, gathering its output in a buffer that goes to the descriptor when
 * it is full, when libpng flushes, or at the end. begin comes first, then the rows, then finish.
 * Each of them turns a libpng error into false by way of the jump in OnError, and failure_ keeps
 * the first reason given.
 */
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
    // A failed flushBuffer sets writeError_ before OnWrite or OnFlush raises png_error, so the
    // system's reason is reported instead of the bare "write failed".
    if (self->writeError_ != 0) {
        self->failWith("cannot write " + self->name_ + ": " + std::strerror(self->writeError_));
    } else {
        self->failWith("cannot write " + self->name_ + " as PNG: " + message);
    }
    // libpng does not allow its error handler to return; the jump lands at the setjmp of the
    // begin, row or finish call under way.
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
        // With 65000 of the 65536 bytes used and 1000 to add, 536 are copied first; the next turn
        // flushes the full buffer and copies the other 464.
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
    produced_ += used_;
    // With a negative fd_ the bytes are dropped, yet produced_ has already counted them.
    if (fd_ < 0) {
        used_ = 0;
        return true;
    }
    const uint8_t *p = buffer_.data();
    std::size_t left = used_;
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in; a zero writeError_ would
            // read as no write failure in OnError.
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
bool PngWriter::begin(const PngLayout &layout) {
    if (png_ == nullptr || info_ == nullptr) return failWith("cannot write " + name_ + ": out of memory");
    if (std::string refusal = PngRefusal(layout.width, layout.height); !refusal.empty()) return failWith(refusal);
    // Filled before the jump point is set and held in a member, so that a libpng error never jumps
    // over the destructor of a local vector.
    palette_.clear();
    for (uint32_t rgb : layout.palette) {
        palette_.push_back(
            {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb)});
    }
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, this, &OnWrite, &OnFlush);
    if (compression_ >= 0) png_set_compression_level(png_, compression_);
    png_set_user_limits(png_, kLargestPngSide, kLargestPngSide);
    png_set_IHDR(png_, info_, layout.width, layout.height, layout.bitDepth, static_cast<int>(layout.colour),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette_.empty()) png_set_PLTE(png_, info_, palette_.data(), static_cast<int>(palette_.size()));
    png_write_info(png_, info_);
    return true;
}

bool PngWriter::row(const uint8_t *bytes) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, bytes);
    return true;
}

bool PngWriter::finish() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    // png_write_end can leave the last bytes in buffer_. This flush runs outside libpng, so its
    // failure is worded here and not by OnError.
    if (!flushBuffer()) return failWith("cannot write " + name_ + ": " + std::strerror(writeError_));
    return true;
}

}  // namespace ktview
