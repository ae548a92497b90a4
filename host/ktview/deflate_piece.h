// One piece of a zlib stream: filtered rows compressed as raw deflate that ends where the next
// piece can follow it (byte-aligned, no final block) or, for the stream's last piece, with the
// final block. Two compressors stand behind it, one chosen for each build in host/CMakeLists.txt:
// libdeflate (deflate_piece_libdeflate.cpp), which compresses a whole buffer at once and cannot be
// primed, and zlib (deflate_piece_zlib.cpp), which is primed with the 32 KiB of filtered rows before
// the piece so that matches reach back across its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ktview {

class PieceCompressor {
public:
    // `level` is a zlib level 0 to 9 (-1 for zlib's default, 6), mapped to the compressor's own;
    // `filtered` says the rows went through PNG's filters, which the compressor may tune for;
    // `imageBytes` counts the filtered rows of the whole image, on which the level may depend.
    PieceCompressor(int level, bool filtered, uint64_t imageBytes);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    // How many bytes of filtered rows before a piece its compression reads (0 for none).
    static std::size_t PrimingBytes();

    // Compresses `size` bytes at `data`, which `priming` bytes of the filtered rows before them
    // precede in memory, into `out` from its start (growing it as needed), and sets `*outSize`.
    // Returns why it failed, or nothing.
    std::string compress(const uint8_t *data, std::size_t size, std::size_t priming, bool last,
                         std::vector<uint8_t> *out, std::size_t *outSize);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ktview
