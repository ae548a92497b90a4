#include "pnm/plain_tokens.h"

#include <cstring>

#include "pnm/header.h"
#include "pnm/vector_code.h"

namespace ktpnm {
namespace {

// The end of the comment that starts at `p` (the byte after its line end), or null when the
// buffered bytes end inside it.
const uint8_t *CommentEnd(const uint8_t *p, const uint8_t *end) {
    for (++p; p < end; ++p) {
        if (IsLineEnd(*p)) return p + 1;
    }
    return nullptr;
}

// The number at `token` the way the number reader takes it: any byte that is not whitespace enters
// the arithmetic, which wraps at 32 bits. Returns the byte that ends it, or `end` when it runs to
// the end of the buffered bytes.
const uint8_t *ScanNumber(const uint8_t *token, const uint8_t *end, uint32_t *value) {
    uint32_t v = static_cast<uint32_t>(*token) - 48u;
    const uint8_t *p = token + 1;
    while (p < end && !IsPnmWhitespace(*p)) v = v * 10u + (static_cast<uint32_t>(*p++) - 48u);
    *value = v;
    return p;
}

#if KTPNM_SSE2_CODE
KTPNM_BEGIN_SSE2
constexpr uint32_t kWindowBytes = 32;
// A window is taken only where this many bytes are buffered, so that a number near its end can be
// loaded as eight bytes.
constexpr ptrdiff_t kWindowReach = kWindowBytes + 16;

// One bit per byte of the window: whitespace, decimal digits.
struct WindowBits {
    uint32_t whitespace;
    uint32_t digits;
};

WindowBits ClassifyHalf(const uint8_t *half) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(half));
    const __m128i whitespace =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    const __m128i digits =
        _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8('0')), _mm_set1_epi8(9)), _mm_setzero_si128());
    return WindowBits{static_cast<uint32_t>(_mm_movemask_epi8(whitespace)),
                      static_cast<uint32_t>(_mm_movemask_epi8(digits))};
}

WindowBits Classify(const uint8_t *window) {
    const WindowBits first = ClassifyHalf(window);
    const WindowBits second = ClassifyHalf(window + 16);
    return WindowBits{first.whitespace | second.whitespace << 16, first.digits | second.digits << 16};
}

// Joining neighbouring lanes: multiplying by 1 + 10 x 2^8 adds ten times each byte to the byte
// above it, 1 + 100 x 2^16 a hundred times each 16-bit lane to the one above, 1 + 10^4 x 2^32 ten
// thousand times the low 32-bit lane to the high one; the joined value sits in the upper lane.
constexpr uint32_t kJoinDigits = 1 + (10u << 8);
constexpr uint32_t kJoinPairs = 1 + (100u << 16);
constexpr uint64_t kJoinQuadruples = 1 + (uint64_t{10000} << 32);
constexpr uint32_t kDigitBits32 = 0x0F0F0F0Fu;
constexpr uint64_t kDigitBits64 = 0x0F0F0F0F0F0F0F0Full;
constexpr uint32_t kEvenBytes32 = 0x00FF00FFu;
constexpr uint64_t kEvenBytes64 = 0x00FF00FF00FF00FFull;
constexpr uint64_t kEvenPairs64 = 0x0000FFFF0000FFFFull;

// The value of `length` (1 to 8) decimal digits. Below 10^8 it cannot wrap, so the digits can be
// joined in the lanes of one 64-bit word: shifted up, they end at the top byte with zero digits
// below them, and three multiply-adds join digits, pairs and quadruples.
uint32_t DecimalValue(const uint8_t *digits, uint32_t length) {
    if (length <= 4) {
        // Up to four digits need only two of the steps, in 32 bits.
        uint32_t y;
        std::memcpy(&y, digits, sizeof y);
        y = (y & kDigitBits32) << (8 * (4 - length));
        y = (y * kJoinDigits) >> 8 & kEvenBytes32;
        return (y * kJoinPairs) >> 16;
    }
    uint64_t x;
    std::memcpy(&x, digits, sizeof x);
    x = (x & kDigitBits64) << (8 * (8 - length));
    x = (x * kJoinDigits) >> 8 & kEvenBytes64;
    x = (x * kJoinPairs) >> 16 & kEvenPairs64;
    return static_cast<uint32_t>((x * kJoinQuadruples) >> 32);
}

// Numbers of one to eight decimal digits, each followed by exactly one whitespace byte, that lie
// whole in the window at `p`, the first starting at `p`: up to `room` of them into `values`, their
// count into `*taken`. Returns the bytes they span with their whitespace.
uint32_t TakeShortDecimals(const uint8_t *p, uint32_t *values, uint32_t room, uint32_t *taken) {
    const WindowBits bits = Classify(p);
    // Every whitespace byte ends a number, or stands beside another one, which is left to the
    // caller. Walking the bits, rather than the positions, keeps each step independent of the
    // length of the number before.
    uint32_t ends = bits.whitespace;
    uint32_t start = 0;
    uint32_t count = 0;
    while (count < room && ends != 0) {
        const auto end = static_cast<uint32_t>(__builtin_ctz(ends));
        const uint32_t length = end - start;
        const uint32_t lengthBits = (1u << length) - 1;
        if (length == 0 || length > 8 || ((bits.digits >> start) & lengthBits) != lengthBits) break;
        values[count++] = DecimalValue(p + start, length);
        start = end + 1;
        ends &= ends - 1;
    }
    *taken = count;
    return start;
}
KTPNM_END_SSE2
#endif

// The local file's buffered bytes.
struct BufferedBytes {
    const uint8_t *start;
    const uint8_t *end;
};

BufferedBytes Buffered(const LocalFile *local) {
    const uint8_t *start = LocalFilePeek(local);
    return BufferedBytes{start, start + LocalFileBuffered(local)};
}

// Leaves the local file after the bytes up to `p`, as that many fetches would.
void TakeUpTo(LocalFile *local, const BufferedBytes &bytes, const uint8_t *p) {
    LocalFileSkip(local, static_cast<uint32_t>(p - bytes.start));
}

}  // namespace

uint32_t TakeBufferedNumbers(LocalFile *local, uint32_t *values, uint32_t wanted) {
    if (LocalFileBuffered(local) == 0) return 0;
    const BufferedBytes bytes = Buffered(local);
    const uint8_t *const end = bytes.end;
    const uint8_t *p = bytes.start;
#if KTPNM_SSE2_CODE
    const bool vectors = Sse2Available();
#endif
    uint32_t count = 0;
    while (count < wanted && p < end) {
        if (IsPnmWhitespace(*p)) {
            ++p;
            continue;
        }
        if (*p == kCommentStart) {
            const uint8_t *after = CommentEnd(p, end);
            if (after == nullptr) break;
            p = after;
            continue;
        }
#if KTPNM_SSE2_CODE
        if (vectors && end - p >= kWindowReach) {
            uint32_t taken = 0;
            const uint32_t span = TakeShortDecimals(p, values + count, wanted - count, &taken);
            if (taken != 0) {
                count += taken;
                p += span;
                continue;
            }
        }
#endif
        const uint8_t *after = ScanNumber(p, end, &values[count]);
        if (after == end) break;
        ++count;
        p = after + 1;
    }
    TakeUpTo(local, bytes, p);
    return count;
}

uint32_t TakeBufferedCharacters(LocalFile *local, uint8_t *samples, uint32_t wanted) {
    if (LocalFileBuffered(local) == 0) return 0;
    const BufferedBytes bytes = Buffered(local);
    const uint8_t *const end = bytes.end;
    const uint8_t *p = bytes.start;
    uint32_t count = 0;
    while (count < wanted && p < end) {
        const uint8_t c = *p;
        if (c == kCommentStart) {
            const uint8_t *after = CommentEnd(p, end);
            if (after == nullptr) break;
            p = after;
            continue;
        }
        // Written whether or not it is taken: whitespace only leaves the count as it is.
        samples[count] = static_cast<uint8_t>(c - 48u);
        count += IsPnmWhitespace(c) ? 0 : 1;
        ++p;
    }
    TakeUpTo(local, bytes, p);
    return count;
}

}  // namespace ktpnm
