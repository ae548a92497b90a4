// Writing the filter's rows as a PNG, one row at a time, so that memory stays at one row (or, when
// threads compress it in pieces, a bounded window of rows) whatever the image's size.
//
//   bilevel, 1 is black (PBM)  -> 1-bit grey, bits inverted
//   bilevel, 1 is white (PGM)  -> 1-bit grey
//   grey, 4 or 8 bits          -> 4- or 8-bit grey
//   colour, 24 bits            -> 8-bit RGB
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktview/png_encoder.h"
#include "ktview/thread_budget.h"
#include "layer/session.h"

namespace ktview {

// Writes to a descriptor it does not own.
class DescriptorSink final : public PngByteSink {
public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    bool write(const uint8_t *bytes, std::size_t size) override;
    std::string failure() const override;

private:
    int fd_;
    std::string name_;
    int error_ = 0;
};

class PngWriter final : public kthost::RowConsumer {
public:
    // Writes to `fd`, which it does not own; `name` is used in messages. `compression` is a zlib
    // level 0 to 9, or -1 for the default (6). It may borrow threads from `threads` to compress.
    PngWriter(int fd, std::string name, int compression = -1, ThreadBudget *threads = nullptr);

    // Writes the PNG header for the image. Returns false when PNG cannot hold it or the write fails.
    bool begin(const kthost::ImageLayout &layout);
    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override;
    // Writes the end of the PNG.
    bool finish();
    std::string failure() const override { return failure_.empty() ? encoder_.failure() : failure_; }

private:
    bool failWith(const std::string &why);

    DescriptorSink sink_;
    PngEncoder encoder_;
    bool invert_ = false;       // PBM rows carry 1 for black; in a grey PNG 0 is black
    uint8_t lastByteMask_ = 0;  // the bits of a row's last byte that hold pixels
    std::vector<uint8_t> converted_;
    std::string failure_;
};

}  // namespace ktview
