// Writing the filter's rows as a PNG with libpng, one row at a time, so that memory stays at one
// row whatever the image's size.
//
//   bilevel, 1 is black (PBM)  -> 1-bit grey, bits inverted
//   bilevel, 1 is white (PGM)  -> 1-bit grey
//   grey, 4 or 8 bits          -> 4- or 8-bit grey
//   colour, 24 bits            -> 8-bit RGB
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "layer/session.h"

// libpng's records, named only where a platform's writer uses libpng (png_writer_linux.cpp).
struct png_struct_def;
struct png_info_def;

namespace ktview {

class PngWriter final : public kthost::RowConsumer {
public:
    using WarningSink = std::function<void(const std::string &warning)>;

    // Writes to `fd`, which it does not own; `name` is used in messages. `compression` is a zlib
    // level 0 to 9, or -1 for libpng's default; libpng's warnings go to `warnings`.
    PngWriter(int fd, std::string name, int compression = -1, WarningSink warnings = {});
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Writes the PNG header for the image. Returns false when PNG cannot hold it or the write fails.
    bool begin(const kthost::ImageLayout &layout);
    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override;
    // Writes the end of the PNG and flushes it.
    bool finish();
    std::string failure() const override { return failure_; }

private:
    static void OnError(png_struct_def *png, const char *message);
    static void OnWarning(png_struct_def *png, const char *message);
    static void OnWrite(png_struct_def *png, unsigned char *data, std::size_t size);
    static void OnFlush(png_struct_def *png);
    bool flushBuffer();
    bool failWith(const std::string &why);

    int fd_;
    std::string name_;
    int compression_;
    WarningSink warnings_;
    png_struct_def *png_ = nullptr;
    png_info_def *info_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::size_t used_ = 0;
    int writeError_ = 0;
    std::string failure_;
};

}  // namespace ktview
