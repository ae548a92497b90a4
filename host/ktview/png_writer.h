// Writing a PNG with ktview's encoder, one finished row at a time, so that memory stays at one row
// (or, where threads compress it in pieces, a bounded window of rows) whatever the image's size.
// The layout (header fields and palette) and rows already in that layout come from png_layout;
// nothing is transformed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktview/png_encoder.h"
#include "ktview/png_layout.h"
#include "ktview/thread_budget.h"

namespace ktview {

// Writes to a descriptor it does not own, or keeps the bytes in memory when it is -1.
class DescriptorSink final : public PngByteSink {
public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    bool write(const uint8_t *bytes, std::size_t size) override;
    std::string failure() const override;
    uint64_t taken() const { return taken_; }
    // What it kept in memory, given away.
    std::vector<uint8_t> takeKept() { return std::move(kept_); }

private:
    int fd_;
    std::string name_;
    int error_ = 0;
    uint64_t taken_ = 0;
    std::vector<uint8_t> kept_;
};

class PngWriter final {
public:
    // Writes to `fd`, which it does not own, or keeps the PNG in memory when `fd` is -1; `name` is
    // used in messages. `compression` is a zlib level 0 to 9, or -1 for the default (6). It may
    // borrow threads from `threads` to compress.
    PngWriter(int fd, std::string name, int compression = -1, ThreadBudget *threads = nullptr);

    // Writes the PNG header and palette. Returns false when PNG cannot hold the image or the write
    // fails.
    bool begin(const PngLayout &layout);
    // Writes the next row, of layout.rowBytes() bytes.
    bool row(const uint8_t *bytes) { return encoder_.row(bytes); }
    // Writes the rest of the image data and the end of the PNG.
    bool finish() { return encoder_.finish(); }
    std::string failure() const { return encoder_.failure(); }
    // The bytes of PNG produced so far (all of them after finish).
    uint64_t size() const { return sink_.taken(); }
    // The PNG kept in memory, given away.
    std::vector<uint8_t> takeKept() { return sink_.takeKept(); }

private:
    DescriptorSink sink_;
    PngEncoder encoder_;
};

}  // namespace ktview
