// Pieces compressed by libdeflate, which writes a whole buffer as one raw deflate stream, its last
// block marked final. A piece that others follow is made to join them: zlib's inflate, stopping at
// each block's end, finds where the last block begins and where the stream ends; the final mark is
// cleared and an empty stored block brings the end to a byte boundary.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "ktview/deflate_piece.h"

namespace ktview {
namespace {

// zlib's levels 0 to 9 as libdeflate's 0 to 12, measured on bench/ktview_vs_pnmtopng.py's photo:
// each writes no more bytes than zlib at the same level and takes no longer (levels 4 to 6 of
// zlib are matched only by libdeflate's first near-optimal level, 10).
constexpr int kLibdeflateLevel[10] = {0, 1, 2, 3, 10, 10, 10, 11, 12, 12};
constexpr int kDefaultLevel = 6;
constexpr int kSmallestLevel = 12;
// The near-optimal levels below the last model a small input's costs poorly (on small palette
// images and on smooth noise, a few per cent to a quarter more bytes than zlib), and the last costs little there:
// images of at most this many bytes of filtered rows take it.
constexpr uint64_t kSmallImage = 1 << 20;
constexpr std::size_t kInflateOutput = 64 * 1024;

int LibdeflateLevel(int level, uint64_t imageBytes) {
    const int mapped = kLibdeflateLevel[level < 0 || level > 9 ? kDefaultLevel : level];
    return mapped >= 10 && imageBytes <= kSmallImage ? kSmallestLevel : mapped;
}

// Where a raw deflate stream's last block begins and where the stream ends, in bits from its
// first byte.
struct LastBlock {
    uint64_t headerBit = 0;
    uint64_t endBit = 0;
};

// Reads the stream through to the end of its final block. False when it is not one whole stream.
bool FindLastBlock(z_stream &z, std::vector<uint8_t> &scratch, const uint8_t *bytes, std::size_t size,
                   LastBlock *found) {
    if (inflateReset(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(bytes);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    uint64_t header = 0;  // the first block's header starts the stream
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        if (inflate(&z, Z_BLOCK) != Z_OK) return false;
        // Bit 128: stopped between blocks; bit 64: the block just ended was the final one; the low
        // three bits: bits of the last byte read that are not yet used.
        if ((z.data_type & 128) == 0) continue;
        const uint64_t at = uint64_t(z.next_in - bytes) * 8 - static_cast<unsigned>(z.data_type & 7);
        if ((z.data_type & 64) != 0) {
            found->headerBit = header;
            found->endBit = at;
            return (at + 7) / 8 == size;
        }
        header = at;
    }
}

}  // namespace

struct PieceCompressor::State {
    int level = -1;
    libdeflate_compressor *compressor = nullptr;
    z_stream inflater{};
    bool inflaterReady = false;
    std::vector<uint8_t> scratch;
    ~State() {
        libdeflate_free_compressor(compressor);
        if (inflaterReady) inflateEnd(&inflater);
    }
};

// libdeflate chooses its own strategy for each block, filtered rows or not.
PieceCompressor::PieceCompressor(int level, bool, uint64_t imageBytes) : state_(std::make_unique<State>()) {
    state_->level = LibdeflateLevel(level, imageBytes);
}

PieceCompressor::~PieceCompressor() = default;

std::size_t PieceCompressor::PrimingBytes() { return 0; }

std::string PieceCompressor::compress(const uint8_t *data, std::size_t size, std::size_t, bool last,
                                      std::vector<uint8_t> *out, std::size_t *outSize) {
    State &s = *state_;
    if (s.compressor == nullptr) {
        s.compressor = libdeflate_alloc_compressor(s.level);
        if (s.compressor == nullptr) return "out of memory";
    }
    // The bound holds for the data; the stored block that aligns the end needs five bytes more.
    const std::size_t bound = libdeflate_deflate_compress_bound(s.compressor, size) + 5;
    if (out->size() < bound) out->resize(bound);
    const std::size_t written = libdeflate_deflate_compress(s.compressor, data, size, out->data(), out->size());
    if (written == 0) return "libdeflate had too little room for a piece";
    *outSize = written;
    if (last) return {};

    if (!s.inflaterReady) {
        const int code = inflateInit2(&s.inflater, -15);
        if (code != Z_OK) return code == Z_MEM_ERROR ? "out of memory" : "zlib could not start to inflate";
        s.inflaterReady = true;
        s.scratch.resize(kInflateOutput);
    }
    LastBlock block;
    if (!FindLastBlock(s.inflater, s.scratch, out->data(), written, &block)) {
        return "a piece that libdeflate compressed did not read back";
    }
    uint8_t *bytes = out->data();
    bytes[block.headerBit / 8] &= static_cast<uint8_t>(~(1u << (block.headerBit % 8)));
    const unsigned usedBits = static_cast<unsigned>(block.endBit % 8);
    if (usedBits != 0) bytes[written - 1] &= static_cast<uint8_t>((1u << usedBits) - 1);
    // An empty stored block: three header bits of 0 (not final, stored), zero bits to the byte's
    // end, then its length 0 and the length's complement.
    const std::size_t aligned = static_cast<std::size_t>((block.endBit + 3 + 7) / 8);
    std::fill(bytes + written, bytes + aligned, uint8_t{0});
    const uint8_t storedLength[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::copy(storedLength, storedLength + 4, bytes + aligned);
    *outSize = aligned + 4;
    return {};
}

}  // namespace ktview
