/*
 * Turns rows of samples into a PNG stream handed to a sink. begin() checks the header, writes the
 * chunks that precede the image data and sets up the deflater. Each row() feeds that deflater,
 * whose compressed bytes come back through takeImageData() into chunk_ and leave as IDAT chunks.
 * finish() drains the deflater, sends the last IDAT and closes with IEND. The calls must come in
 * that order, with exactly the header's number of rows between them; once failed_ is set, row()
 * and finish() refuse.
 */
#include "ktview/png_encoder.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <utility>

#include "ktview/deflate_rows.h"
#include "ktview/png_filters.h"

namespace ktview {
namespace {

constexpr uint32_t kLargestPngSide = 0x7FFFFFFF;
constexpr std::size_t kIdatBytes = 64 * 1024;  // the image data in each IDAT chunk but the last
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutBigEndian(uint32_t value, uint8_t *to) {
    to[0] = static_cast<uint8_t>(value >> 24);
    to[1] = static_cast<uint8_t>(value >> 16);
    to[2] = static_cast<uint8_t>(value >> 8);
    to[3] = static_cast<uint8_t>(value);
}

// Samples per pixel of a colour type, and the bit depths PNG allows for it (a bit mask of depths);
// 0 samples for a type PNG does not have.
struct ColourTypeFacts {
    unsigned samples;
    unsigned depths;
};

ColourTypeFacts FactsOf(PngColourType type) {
    constexpr unsigned kAll = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16;
    switch (type) {
        case kPngGrey: return {1, kAll};
        case kPngRgb: return {3, 1u << 8 | 1u << 16};
        case kPngPalette: return {1, kAll & ~(1u << 16)};
        case kPngGreyAlpha: return {2, 1u << 8 | 1u << 16};
        case kPngRgba: return {4, 1u << 8 | 1u << 16};
    }
    return {0, 0};
}

std::string Dimensions(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

uint64_t PngRowBytes(const PngHeader &header) {
    // Bits are rounded up to whole bytes: 10 palette pixels of 1 bit give (10 + 7) / 8 = 2. The
    // product is taken in 64 bits because a wide row of 16-bit RGBA would overflow 32.
    return (uint64_t{header.width} * FactsOf(header.colourType).samples * header.bitDepth + 7) / 8;
}

PngEncoder::PngEncoder(PngByteSink &sink, std::string name, PngEncoderSettings settings)
    : sink_(sink), name_(std::move(name)), settings_(settings) {}

// Defined here, where RowDeflater is a complete type, as the unique_ptr to it needs; the header
// only declares that class.
PngEncoder::~PngEncoder() = default;

bool PngEncoder::fail(std::string why) {
    failed_ = true;
    // The first reason is kept, since later failures usually follow from it. The false result lets
    // a caller fail and return in one expression.
    if (failure_.empty()) failure_ = std::move(why);
    return false;
}

std::string PngRefusal(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        return "the image is empty (" + Dimensions(width, height) + " pixels), which PNG cannot hold";
    }
    if (width > kLargestPngSide)
        return "the image is " + std::to_string(width) + " pixels wide, more than PNG can hold";
    if (height > kLargestPngSide) {
        return "the image is " + std::to_string(height) + " pixels high, more than PNG can hold";
    }
    return {};
}

bool PngEncoder::checkHeader(const PngHeader &h) {
    if (std::string refusal = PngRefusal(h.width, h.height); !refusal.empty()) return fail(refusal);
    const std::string cannot = "cannot write " + name_ + " as PNG: ";
    const ColourTypeFacts facts = FactsOf(h.colourType);
    if (facts.samples == 0) return fail(cannot + "colour type " + std::to_string(h.colourType) + " is not PNG's");
    // The test against 16 comes first because shifting by 32 or more is undefined. A depth of 0
    // selects bit 0, which no mask has, and is refused too.
    if (h.bitDepth > 16 || (facts.depths & (1u << h.bitDepth)) == 0) {
        return fail(cannot + "bit depth " + std::to_string(h.bitDepth) + " is not allowed for colour type " +
                    std::to_string(h.colourType));
    }
    const std::size_t colours = h.palette.size();
    if (h.colourType == kPngPalette && (colours == 0 || colours > (std::size_t{1} << h.bitDepth))) {
        return fail(cannot + "a palette image of bit depth " + std::to_string(h.bitDepth) + " needs 1 to " +
                    std::to_string(1u << h.bitDepth) + " colours, not " + std::to_string(colours));
    }
    // This still matters for the RGB types, whose palette is optional and has not been limited by
    // the bit depth above.
    if (colours > 256) return fail(cannot + "a palette holds at most 256 colours, not " + std::to_string(colours));
    if (colours > 0 && (h.colourType == kPngGrey || h.colourType == kPngGreyAlpha)) {
        return fail(cannot + "a grey image has no palette");
    }
    const uint64_t rowBytes = PngRowBytes(h);
    // Staying below SIZE_MAX leaves room for one more byte per row, the filter type, without
    // wrapping.
    if (rowBytes >= SIZE_MAX) {
        return fail(cannot + "its rows of " + std::to_string(h.width) + " pixels do not fit in memory");
    }
    rowBytes_ = static_cast<std::size_t>(rowBytes);
    return true;
}

bool PngEncoder::writeChunk(const char type[4], const uint8_t *data, std::size_t size) {
    // The 12 bytes besides the data are length, type and CRC, four each. The CRC covers type and
    // data but not the length.
    std::vector<uint8_t> chunk(12 + size);
    PutBigEndian(static_cast<uint32_t>(size), chunk.data());
    std::memcpy(chunk.data() + 4, type, 4);
    if (size > 0) std::memcpy(chunk.data() + 8, data, size);
    PutBigEndian(static_cast<uint32_t>(crc32_z(0, chunk.data() + 4, 4 + size)), chunk.data() + 8 + size);
    return sink_.write(chunk.data(), chunk.size()) || fail(sink_.failure());
}

bool PngEncoder::begin(const PngHeader &header) {
    if (!checkHeader(header)) return false;
    height_ = header.height;
    uint8_t ihdr[13];
    PutBigEndian(header.width, ihdr);
    PutBigEndian(header.height, ihdr + 4);
    ihdr[8] = header.bitDepth;
    ihdr[9] = header.colourType;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // the five filters
    ihdr[12] = 0;  // not interlaced
    if (!(sink_.write(kSignature, sizeof kSignature) || fail(sink_.failure()))) return false;
    if (!writeChunk("IHDR", ihdr, sizeof ihdr)) return false;
    if (!header.palette.empty()) {
        std::vector<uint8_t> plte;
        for (const std::array<uint8_t, 3> &colour : header.palette)
            plte.insert(plte.end(), colour.begin(), colour.end());
        if (!writeChunk("PLTE", plte.data(), plte.size())) return false;
    }

    RowDeflateSettings rows;
    rows.rowBytes = rowBytes_;
    rows.height = header.height;
    const unsigned bitsPerPixel = FactsOf(header.colourType).samples * header.bitDepth;
    rows.distance = PngFilterDistance(bitsPerPixel);
    rows.filter =
        header.colourType == kPngPalette || header.bitDepth < 8 ? PngFilterChoice::None : PngFilterChoice::Adaptive;
    rows.level = settings_.level;
    if (settings_.pieceBytes != 0) rows.pieceBytes = settings_.pieceBytes;
    helpers_ = BorrowedThreads(settings_.threads, UsefulHelpers(rows));
    // Laid out as one whole chunk with room for the most data it may hold. The type is written
    // once here and stays; flushImageData() fills in length and CRC for each chunk.
    chunk_.resize(8 + kIdatBytes + 4);
    std::memcpy(chunk_.data() + 4, "IDAT", 4);
    chunkData_ = 0;
    // The callback holds `this`, which stays valid because the encoder cannot be copied and owns
    // the deflater.
    deflater_ = MakeRowDeflater(rows, helpers_.count(),
                                [this](const uint8_t *bytes, std::size_t size) { return takeImageData(bytes, size); });
    return true;
}

bool PngEncoder::failedDeflater() {
    const std::string why = deflater_->failure();
    // An empty reason means the sink refused the data, and said why already.
    return why.empty() ? (failed_ = true, false) : fail("cannot write " + name_ + " as PNG: " + why);
}

bool PngEncoder::row(const uint8_t *samples) {
    // There is a deflater only between a successful begin() and finish(), so a row outside that
    // span is refused.
    if (failed_ || deflater_ == nullptr) return false;
    if (rows_ == height_) return fail("cannot write " + name_ + " as PNG: more rows than the image has");
    ++rows_;
    return deflater_->row(samples) || failedDeflater();
}

bool PngEncoder::takeImageData(const uint8_t *bytes, std::size_t size) {
    while (size > 0) {
        // A full chunk is sent only when more data arrives. With 65000 bytes held and 1000 coming,
        // 536 fill the chunk, the next turn sends it, and the other 464 start a new one. A chunk
        // that is exactly full at the end is left to finish().
        if (chunkData_ == kIdatBytes && !flushImageData()) return false;
        const std::size_t n = std::min(size, kIdatBytes - chunkData_);
        std::memcpy(chunk_.data() + 8 + chunkData_, bytes, n);
        chunkData_ += n;
        bytes += n;
        size -= n;
    }
    return true;
}

bool PngEncoder::flushImageData() {
    PutBigEndian(static_cast<uint32_t>(chunkData_), chunk_.data());
    PutBigEndian(static_cast<uint32_t>(crc32_z(0, chunk_.data() + 4, 4 + chunkData_)), chunk_.data() + 8 + chunkData_);
    const std::size_t size = 12 + chunkData_;
    // Reset before the write, so the size is worked out first; the bytes in chunk_ stay untouched
    // until the sink has returned.
    chunkData_ = 0;
    return sink_.write(chunk_.data(), size) || fail(sink_.failure());
}

bool PngEncoder::finish() {
    if (failed_ || deflater_ == nullptr) return false;
    if (rows_ != height_) {
        return fail("cannot write " + name_ + " as PNG: " + std::to_string(rows_) + " of its " +
                    std::to_string(height_) + " rows came");
    }
    // This may still hand data to takeImageData(), so the last IDAT can only go out afterwards.
    if (!deflater_->finish()) return failedDeflater();
    // The deflater goes before the threads it was made to use are given back.
    deflater_.reset();
    helpers_.release();
    // Nothing pending means no IDAT is due, which avoids an empty one. IEND must be the last
    // chunk.
    return (chunkData_ == 0 || flushImageData()) && writeChunk("IEND", nullptr, 0);
}

}  // namespace ktview
