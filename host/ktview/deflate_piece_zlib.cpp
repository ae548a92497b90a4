// Pieces compressed by zlib: each primed with the filtered rows before it and ended with a sync
// flush (an empty stored block, so the next piece starts on a byte), the last with the stream's end.
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "ktview/deflate_piece.h"

namespace ktview {
namespace {

constexpr std::size_t kDictionaryBytes = 32 * 1024;  // deflate's window
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

std::string ZlibFailure(int code, const z_stream &z) {
    if (code == Z_MEM_ERROR) return "out of memory";
    return "zlib failed: " + (z.msg != nullptr ? std::string(z.msg) : std::to_string(code));
}

}  // namespace

struct PieceCompressor::State {
    int level = -1;
    bool filtered = false;
    z_stream z{};
    bool ready = false;
    ~State() {
        if (ready) deflateEnd(&z);
    }
};

PieceCompressor::PieceCompressor(int level, bool filtered, uint64_t) : state_(std::make_unique<State>()) {
    state_->level = level;
    state_->filtered = filtered;
}

PieceCompressor::~PieceCompressor() = default;

std::size_t PieceCompressor::PrimingBytes() { return kDictionaryBytes; }

std::string PieceCompressor::compress(const uint8_t *data, std::size_t size, std::size_t priming, bool last,
                                      std::vector<uint8_t> *out, std::size_t *outSize) {
    z_stream &z = state_->z;
    int code = Z_OK;
    if (!state_->ready) {
        // Filtered rows compress best with matches favoured less than in text; unfiltered rows
        // (palette images, depths below 8 bits) as any data.
        code = deflateInit2(&z, state_->level < 0 ? Z_DEFAULT_COMPRESSION : state_->level, Z_DEFLATED, -kWindowBits,
                            kMemoryLevel, state_->filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY);
        if (code != Z_OK) return ZlibFailure(code, z);
        state_->ready = true;
    } else if ((code = deflateReset(&z)) != Z_OK) {
        return ZlibFailure(code, z);
    }
    if (priming > 0) {
        const std::size_t length = std::min(priming, kDictionaryBytes);
        code = deflateSetDictionary(&z, data - length, static_cast<uInt>(length));
        if (code != Z_OK) return ZlibFailure(code, z);
    }
    // The bound holds for the data; the flush marker needs a few bytes more.
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(size, ULONG_MAX))) + 64;
    if (out->size() < bound) out->resize(bound);
    *outSize = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const uInt step = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = step;
        const int stepFlush = step == size ? flush : Z_NO_FLUSH;
        for (;;) {
            if (*outSize == out->size()) out->resize(out->size() + out->size() / 4 + 4096);
            z.next_out = out->data() + *outSize;
            z.avail_out = static_cast<uInt>(std::min<std::size_t>(out->size() - *outSize, UINT_MAX));
            const uInt room = z.avail_out;
            code = deflate(&z, stepFlush);
            *outSize += room - z.avail_out;
            if (code == Z_STREAM_END) break;
            if (code != Z_OK && code != Z_BUF_ERROR) return ZlibFailure(code, z);
            if (z.avail_out != 0 && z.avail_in == 0 && stepFlush != Z_FINISH) break;
        }
        data += step;
        size -= step;
        if (size == 0) return {};
    }
}

}  // namespace ktview
