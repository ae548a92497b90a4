// The image data of a PNG: rows filtered and compressed into one zlib stream, in pieces.
//
// The filtered rows are cut into pieces of about kPieceBytes at row boundaries, and each is
// compressed on its own (deflate_piece.h) by whichever thread is free: the caller's, or threads of
// the deflater's own. The pieces join into one deflate stream under one zlib header, and their
// Adler-32 checksums are combined for the trailer. Where the pieces are cut depends only on the
// row size, never on the number of threads or on which thread was free, so the same rows and level
// always give the same bytes. At most a fixed number of pieces are held at once (kWindowBytes),
// whatever the image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ktview/png_filters.h"

namespace ktview {

// The piece size and the bound on the pieces held at once.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
inline constexpr std::size_t kWindowBytes = std::size_t{32} << 20;

struct RowDeflateSettings {
    std::size_t rowBytes = 0;  // bytes in one unfiltered row
    uint32_t height = 0;
    unsigned distance = 1;  // the filters' byte distance (PngFilterDistance)
    PngFilterChoice filter = PngFilterChoice::None;
    int level = -1;                        // zlib level 0 to 9; -1 zlib's default (6)
    std::size_t pieceBytes = kPieceBytes;  // filtered bytes in a piece, at least one row
};

// Takes the compressed stream, in order, on the thread that hands over the rows. Returns false
// when it could not take it.
using CompressedSink = std::function<bool(const uint8_t *bytes, std::size_t size)>;

class RowDeflater {
public:
    virtual ~RowDeflater() = default;
    // One row of settings.rowBytes bytes, valid only during the call.
    virtual bool row(const uint8_t *samples) = 0;
    // After the last row: writes what is left of the stream.
    virtual bool finish() = 0;
    // Why a call returned false; empty when the sink refused the data.
    virtual std::string failure() const = 0;
};

// How many threads besides the caller's a deflater of these rows can keep busy: 0 when the image
// fits in one piece or its rows are too large for a window of pieces.
unsigned UsefulHelpers(const RowDeflateSettings &settings);

// A deflater that compresses the pieces on `helpers` threads of its own besides the caller's (with
// 0, on the caller's alone).
std::unique_ptr<RowDeflater> MakeRowDeflater(const RowDeflateSettings &settings, unsigned helpers, CompressedSink sink);

}  // namespace ktview
