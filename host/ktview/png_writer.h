// Writing a PNG with libpng, one finished row at a time, so that memory stays at one row whatever
// the image's size. The layout (header fields and palette) and rows already in that layout come
// from png_layout; libpng transforms nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ktview/png_layout.h"

// libpng's records, named only where a platform's writer uses libpng (png_writer_linux.cpp).
struct png_struct_def;
struct png_info_def;
struct png_color_struct;

namespace ktview {

class PngWriter final {
public:
    using WarningSink = std::function<void(const std::string &warning)>;

    // Writes to `fd`, which it does not own, or only counts the bytes when `fd` is -1; `name` is
    // used in messages. `compression` is a zlib
    // level 0 to 9, or -1 for libpng's default; libpng's warnings go to `warnings`.
    PngWriter(int fd, std::string name, int compression = -1, WarningSink warnings = {});
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Writes the PNG header and palette. Returns false when PNG cannot hold the image or the write
    // fails.
    bool begin(const PngLayout &layout);
    // Writes the next row, of layout.rowBytes() bytes.
    bool row(const uint8_t *bytes);
    // Writes the end of the PNG and flushes it.
    bool finish();
    std::string failure() const { return failure_; }
    // The bytes of PNG produced so far (all of them after finish).
    uint64_t size() const { return produced_ + used_; }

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
    std::vector<png_color_struct> palette_;
    std::vector<uint8_t> buffer_;
    std::size_t used_ = 0;
    uint64_t produced_ = 0;
    int writeError_ = 0;
    std::string failure_;
};

}  // namespace ktview
