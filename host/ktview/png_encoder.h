// A PNG encoder: the signature, IHDR, an optional PLTE, the image data in IDAT chunks and IEND.
// It takes rows already in the PNG's sample layout, one at a time, filters them (adaptively where
// filters pay), and compresses them in pieces (deflate_rows.h), on several threads when it is given
// some; its bytes depend only on the rows and the level.
// It knows nothing of where the bytes go: a PngByteSink takes them, in order, on the thread that
// hands over the rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktview/thread_budget.h"

namespace ktview {

class RowDeflater;

enum PngColourType : uint8_t {
    kPngGrey = 0,
    kPngRgb = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRgba = 6,
};

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 8;
    PngColourType colourType = kPngGrey;
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; needed for kPngPalette, refused for grey
};

// Why PNG cannot hold an image of that size, or empty when it can.
std::string PngRefusal(uint32_t width, uint32_t height);

class PngByteSink {
public:
    virtual ~PngByteSink() = default;
    // Takes `size` bytes; false when it could not, with the reason in failure().
    virtual bool write(const uint8_t *bytes, std::size_t size) = 0;
    // One line in a user's words.
    virtual std::string failure() const = 0;
};

struct PngEncoderSettings {
    int level = -1;                   // zlib level 0 to 9; -1 zlib's default (6)
    ThreadBudget *threads = nullptr;  // threads it may borrow besides the caller's; null: none
    std::size_t pieceBytes = 0;       // filtered bytes compressed as one piece; 0: the usual size
};

class PngEncoder {
public:
    // `name` is how messages call the PNG.
    PngEncoder(PngByteSink &sink, std::string name, PngEncoderSettings settings = {});
    ~PngEncoder();
    PngEncoder(const PngEncoder &) = delete;
    PngEncoder &operator=(const PngEncoder &) = delete;

    // Writes everything before the image data. False when PNG cannot hold the image, the header
    // is not one PNG allows, or the sink fails.
    bool begin(const PngHeader &header);
    // Bytes in one row of the header's layout, the last byte's unused low bits included.
    std::size_t rowBytes() const { return rowBytes_; }
    // Row after row, rowBytes() each, valid only during the call.
    bool row(const uint8_t *samples);
    // After the last row: the rest of the image data and IEND.
    bool finish();
    // Why a call returned false, in one line.
    const std::string &failure() const { return failure_; }

private:
    bool checkHeader(const PngHeader &header);
    bool writeChunk(const char type[4], const uint8_t *data, std::size_t size);
    bool takeImageData(const uint8_t *bytes, std::size_t size);
    bool flushImageData();
    bool fail(std::string why);
    bool failedDeflater();

    PngByteSink &sink_;
    std::string name_;
    PngEncoderSettings settings_;
    std::size_t rowBytes_ = 0;
    uint32_t height_ = 0;
    uint32_t rows_ = 0;
    BorrowedThreads helpers_;
    std::unique_ptr<RowDeflater> deflater_;
    std::vector<uint8_t> chunk_;  // an IDAT chunk being filled: length, type, data, room for the CRC
    std::size_t chunkData_ = 0;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace ktview
