/*
 * Measures the least work a decode needs against a host's file and output routines. Pieces pulls
 * file bytes into the first of PlacedBuffers' two buffers. For raw files RawRows drives them
 * through one kernel, chosen once per image, into the second; for plain files ScanBytes only
 * counts, and the row bytes stay unwritten. Both paths skip the header by its length in `data`
 * after a first refill, and stop when DeliverRow returns false.
 */
#include "limits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/row_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Compiles only the function so marked for AVX2, so it may be called only once BestScanSet has
// found AVX2.
#define KTBENCH_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace ktbench {
namespace {

using ktpnm::SampleScaler;

// Differences may wrap below zero: 4096 divides the range of uintptr_t, so the residue stays
// right.
uint32_t Residue(uintptr_t value) { return static_cast<uint32_t>(value % kPlacementPeriod); }

// The file's bytes from the host, a piece at a time, as the filter's local file takes them: a tell
// to see that the host stands where the piece begins (a seek where it does not), then a read.
struct Pieces {
    HostFile *file;
    uint8_t *piece;
    uint32_t base = 0, fill = 0, taken = 0;

    // Drops whatever is left of the old piece, so a caller that needs those bytes copies them
    // first. False means end of file or a failed read alike.
    [[gnu::noinline]] bool refill() {
        base += fill;
        // ~base never equals base, so a tell that leaves the position unwritten still leads to the
        // seek.
        uint32_t position = ~base;
        if (file->tell(file, &position) != 0 || position != base) file->seek(file, 0, base);
        uint32_t count = 0;
        if (file->read(file, piece, KT_LOCAL_BUFFER_SIZE, &count) != 0) count = 0;
        fill = std::min<uint32_t>(count, KT_LOCAL_BUFFER_SIZE);
        taken = 0;
        return fill != 0;
    }
    uint32_t left() const { return fill - taken; }
    const uint8_t *next() const { return piece + taken; }
};

// A piece and a row buffer of `rowBytes` at `placement` against `data`.
class PlacedBuffers {
public:
    // Each of the two offsets takes at most 4095 bytes, which the two periods in the room's size
    // cover.
    PlacedBuffers(const void *data, uint32_t rowBytes, Placement placement)
        : room_(2 * kPlacementPeriod + KT_LOCAL_BUFFER_SIZE + rowBytes) {
        // With data at residue 3000, pieceAfterData 2000 and the room at residue 100, the offset
        // is 4900 mod 4096 = 804. The piece then lands on residue 904, which is 5000 mod 4096.
        piece_ = room_.data() + Residue(reinterpret_cast<uintptr_t>(data) + placement.pieceAfterData -
                                        reinterpret_cast<uintptr_t>(room_.data()));
        // The row starts past the whole piece, so the two never overlap. For rowAfterPiece 100,
        // 100 - 2048 has residue 2148, giving piece + 4196, or 4096 + 100.
        row_ = piece_ + KT_LOCAL_BUFFER_SIZE + Residue(placement.rowAfterPiece - KT_LOCAL_BUFFER_SIZE);
    }
    uint8_t *piece() { return piece_; }
    uint8_t *row() { return row_; }

private:
    std::vector<uint8_t> room_;
    uint8_t *piece_;
    uint8_t *row_;
};

// The row counter and the stop flag, kept in memory across the host's calls as the filter keeps them.
struct RowState {
    volatile uint32_t row = 0;
    volatile uint32_t stop = 0;
};

// Hands over one row; false where the host asks to stop.
inline bool DeliverRow(const HostRoutines &host, const uint8_t *row, RowState &state) {
    host.putRow(row, host.user1, host.user2);
    state.row = state.row + 1;
    if (host.notify(KT_NOTIFY_ROW_DONE, 0, host.user1, host.user2) == KT_NOTIFY_STOP) return false;
    return state.stop == 0;
}

// Where the header ends: after its second line for PBM, its third for the others, as MakeFile writes.
uint32_t HeaderBytes(const BenchImage &image, const std::string &data) {
    const int lines = KtHasMaxval(KtFileIdOfVariant(image.type)) ? 3 : 2;
    size_t at = 0;
    // For the lines "P6", "4 2" and "255", `at` goes 3, 7, 11: each step lands just past a
    // newline.
    for (int line = 0; line < lines; ++line) at = data.find('\n', at) + 1;
    return static_cast<uint32_t>(at);
}

uint32_t Depth(const BenchImage &image) {
    const KtFileType *type = KtFileTypeOf(KtFileIdOfVariant(image.type));
    return KtDepthOf(type, KtHasMaxval(type->fileId) ? image.maxval : 1);
}

// ---- Raw rows ----------------------------------------------------------------------------------

// The kernels of the raw rows: each turns `units` units of kInBytes file bytes into as many row bytes.
struct CopyKernel {
    static constexpr uint32_t kInBytes = 1;
    void operator()(const uint8_t *in, uint8_t *out, uint32_t units) const { std::memcpy(out, in, units); }
};
struct ByteKernel {
    static constexpr uint32_t kInBytes = 1;
    void operator()(const uint8_t *in, uint8_t *out, uint32_t units) const {
        ktpnm::ScaleByteRun(in, out, units, scale);
    }
    SampleScaler scale;
};
struct WideKernel {
    static constexpr uint32_t kInBytes = 2;
    void operator()(const uint8_t *in, uint8_t *out, uint32_t units) const {
        ktpnm::ScaleWideRun(in, out, units, scale);
    }
    SampleScaler scale;
};
// Two one-byte samples make one row byte, so `units` counts row bytes, not samples.
struct NibbleKernel {
    static constexpr uint32_t kInBytes = 2;
    void operator()(const uint8_t *in, uint8_t *out, uint32_t units) const {
        ktpnm::PackNibbleRun(in, out, units, scale);
    }
    SampleScaler scale;
};
struct BitKernel {
    static constexpr uint32_t kInBytes = 8;
    void operator()(const uint8_t *in, uint8_t *out, uint32_t units) const { ktpnm::PackBitRun(in, out, units); }
};

// Every row of the file: each piece's runs through the kernel into the row, a unit that a piece
// splits through a small buffer.
template <typename Kernel>
void RawRows(const Kernel &kernel, Pieces &pieces, uint8_t *row, uint32_t rowBytes, uint32_t rows,
             const HostRoutines &host) {
    RowState state;
    uint32_t inRow = 0;
    for (uint32_t done = 0; done < rows;) {
        const uint32_t left = pieces.left();
        if (left >= Kernel::kInBytes) {
            // Ends at the piece's last whole unit or the row's end, whichever comes first. With
            // 2-byte units, 2035 bytes left and a long row, it takes 1017 units and leaves 1 byte
            // for the split branch.
            const uint32_t units = std::min(left / Kernel::kInBytes, rowBytes - inRow);
            kernel(pieces.next(), row + inRow, units);
            pieces.taken += units * Kernel::kInBytes;
            inRow += units;
        } else if (left == 0) {
            if (!pieces.refill()) return;
            continue;
        } else {
            uint8_t unit[Kernel::kInBytes];
            // Saved before refill overwrites the piece. A file that ends inside a unit ends the
            // run, and the unfinished row is not delivered.
            std::memcpy(unit, pieces.next(), left);
            if (!pieces.refill() || pieces.left() < Kernel::kInBytes - left) return;
            std::memcpy(unit + left, pieces.next(), Kernel::kInBytes - left);
            pieces.taken += Kernel::kInBytes - left;
            kernel(unit, row + inRow, 1);
            ++inRow;
        }
        if (inRow == rowBytes) {
            if (!DeliverRow(host, row, state)) return;
            inRow = 0;
            ++done;
        }
    }
}

// ---- Plain rows --------------------------------------------------------------------------------

// What a scan of some bytes found: numbers (or digits) begun, whether the last byte was a digit,
// and whether any byte was neither a digit nor white space.
struct Scan {
    uint64_t counted = 0;
    // Carried from one piece to the next, so that a number cut by a piece's end counts once.
    uint64_t lastWasDigit = 0;
    uint64_t others = 0;
};

bool IsDigit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }
bool IsSpace(uint8_t c) { return static_cast<uint8_t>(c - 9) < 5 || c == ' '; }

void ScanScalar(const uint8_t *in, uint32_t n, bool digitsOnly, Scan &scan) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t digit = IsDigit(in[i]) ? 1 : 0;
        scan.others |= digit == 0 && !IsSpace(in[i]) ? 1 : 0;
        // Without digitsOnly, only a digit that follows no digit counts: "12 7" adds 1, 0, 0, 1.
        scan.counted += digitsOnly ? digit : digit & ~scan.lastWasDigit;
        scan.lastWasDigit = digit;
    }
}

#if defined(__x86_64__)
KTBENCH_AVX2 void ScanAvx2(const uint8_t *in, uint32_t n, bool digitsOnly, Scan &scan) {
    // The min test below is inclusive, so `ten` holds 9 and `five` holds 4.
    const __m256i zero = _mm256_set1_epi8('0'), ten = _mm256_set1_epi8(9), tab = _mm256_set1_epi8(9),
                  five = _mm256_set1_epi8(4), blank = _mm256_set1_epi8(' ');
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        // x <= limit, unsigned, as min(x, limit) == x.
        const __m256i d = _mm256_sub_epi8(v, zero);
        const __m256i s = _mm256_sub_epi8(v, tab);
        const auto digit = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d, ten), d)));
        const auto space = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(s, five), s), _mm256_cmpeq_epi8(v, blank))));
        scan.others |= ~(digit | space);
        // The shifted mask marks bytes that follow a digit, bit 0 coming from the block before.
        // For "12 7" the mask 1011 shifts to 10110, which leaves 1001: two numbers begun.
        scan.counted += static_cast<uint32_t>(
            __builtin_popcount(digitsOnly ? digit : digit & ~(digit << 1 | static_cast<uint32_t>(scan.lastWasDigit))));
        scan.lastWasDigit = digit >> 31;
    }
    ScanScalar(in + i, n - i, digitsOnly, scan);
}
#endif

enum class ScanSet { kScalar, kAvx2 };

ScanSet BestScanSet() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return ScanSet::kAvx2;
#endif
    return ScanSet::kScalar;
}

void ScanBytes(ScanSet set, const uint8_t *in, uint32_t n, bool digitsOnly, Scan &scan) {
#if defined(__x86_64__)
    if (set == ScanSet::kAvx2) return ScanAvx2(in, n, digitsOnly, scan);
#endif
    ScanScalar(in, n, digitsOnly, scan);
}

}  // namespace

Placement PlacementOf(const void *data, const void *piece, const void *row) {
    const auto at = [](const void *p) { return reinterpret_cast<uintptr_t>(p); };
    return {Residue(at(piece) - at(data)), Residue(at(row) - at(piece))};
}

bool RunInterfaceLimit(const BenchImage &image, const std::string &data, HostFile *file, const HostRoutines &host,
                       Placement placement) {
    if (KtIsRawVariant(image.type) == 0) return false;
    const uint32_t rowBytes = DeliveredRowBytes(image);
    PlacedBuffers buffers(data.data(), rowBytes, placement);
    Pieces pieces{file, buffers.piece()};
    if (!pieces.refill()) return false;
    // The header must fit in the first piece, as left() is an unsigned difference.
    pieces.taken = HeaderBytes(image, data);
    uint8_t *row = buffers.row();
    const uint32_t depth = Depth(image);
    const uint32_t maxval = KtHasMaxval(KtFileIdOfVariant(image.type)) ? image.maxval : 1;
    const SampleScaler scale(maxval, KtOutputMaxOf(static_cast<uint16_t>(depth)));
    // Raw PBM rows are already packed, and an identity scale at depth 8 leaves bytes as they
    // stand, so both are copied. The maxval test precedes the depth tests because above 255 a
    // sample takes two file bytes.
    if (image.type == 4 || (depth == 8 && scale.isIdentity())) {
        RawRows(CopyKernel{}, pieces, row, rowBytes, image.height, host);
    } else if (maxval > 255) {
        RawRows(WideKernel{scale}, pieces, row, rowBytes, image.height, host);
    } else if (depth == 8) {
        RawRows(ByteKernel{scale}, pieces, row, rowBytes, image.height, host);
    } else if (depth == 4) {
        RawRows(NibbleKernel{scale}, pieces, row, rowBytes, image.height, host);
    } else {
        RawRows(BitKernel{}, pieces, row, rowBytes, image.height, host);
    }
    // Also true when the host's stop or a short file ended RawRows before the last row.
    return true;
}

bool RunScanFloor(const BenchImage &image, const std::string &data, HostFile *file, const HostRoutines &host,
                  Placement placement) {
    if (KtIsRawVariant(image.type) != 0) return false;
    const KtFileType *type = KtFileTypeOf(KtFileIdOfVariant(image.type));
    const bool digitsOnly = KtHasMaxval(type->fileId) == 0;
    const uint64_t rowSamples = uint64_t{image.width} * type->channels;
    PlacedBuffers buffers(data.data(), DeliveredRowBytes(image), placement);
    Pieces pieces{file, buffers.piece()};
    if (!pieces.refill()) return false;
    pieces.taken = HeaderBytes(image, data);
    const ScanSet set = BestScanSet();
    RowState state;
    Scan scan;
    uint64_t rowEnd = rowSamples;
    for (uint32_t done = 0; done < image.height;) {
        if (pieces.left() == 0 && !pieces.refill()) break;
        ScanBytes(set, pieces.next(), pieces.left(), digitsOnly, scan);
        pieces.taken = pieces.fill;
        // One piece may end several rows: with 10 samples a row and 35 counted, rows end at 10, 20
        // and 30, and rowEnd stops at 40. A row goes out once its last number has begun.
        for (; scan.counted >= rowEnd && done < image.height; rowEnd += rowSamples, ++done) {
            if (!DeliverRow(host, buffers.row(), state)) return true;
        }
    }
    // Rows have gone out by now; a single byte that is neither digit nor white space makes the
    // result false.
    return scan.others == 0;
}

// Asks the same question as RunScanFloor, so it names the scan used there.
const char *LimitKernelSet() {
    switch (BestScanSet()) {
        case ScanSet::kAvx2: return "AVX2";
        case ScanSet::kScalar: break;
    }
    return "scalar";
}

}  // namespace ktbench
