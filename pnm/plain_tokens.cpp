#include "pnm/plain_tokens.h"

#include <cstring>
#include <type_traits>

#include "pnm/header.h"
#include "pnm/vector_code.h"

namespace ktpnm {
namespace {

// A number as a sample of the batch: the value itself, or for one-byte samples the value up to 255
// and 255 above.
inline void StoreNumber(uint32_t *out, uint32_t value) { *out = value; }
inline void StoreNumber(uint8_t *out, uint32_t value) { *out = static_cast<uint8_t>(value < 255 ? value : 255); }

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

inline __attribute__((always_inline)) WindowBits ClassifyHalf(const uint8_t *half) {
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

// The value of `length` decimal digits, 1 to 4 here and 1 to 8 in DecimalValue. Below 10^8 it
// cannot wrap, so the digits can be joined in the lanes of one 64-bit word: shifted up, they end
// at the top byte with zero digits below them, and three multiply-adds join digits, pairs and
// quadruples; four digits need only two of the steps, in 32 bits.
uint32_t ShortDecimalValue(const uint8_t *digits, uint32_t length) {
    uint32_t y;
    std::memcpy(&y, digits, sizeof y);
    y = (y & kDigitBits32) << (8 * (4 - length));
    y = (y * kJoinDigits) >> 8 & kEvenBytes32;
    return (y * kJoinPairs) >> 16;
}

uint32_t DecimalValue(const uint8_t *digits, uint32_t length) {
    if (length <= 4) return ShortDecimalValue(digits, length);
    uint64_t x;
    std::memcpy(&x, digits, sizeof x);
    x = (x & kDigitBits64) << (8 * (8 - length));
    x = (x * kJoinDigits) >> 8 & kEvenBytes64;
    x = (x * kJoinPairs) >> 16 & kEvenPairs64;
    return static_cast<uint32_t>((x * kJoinQuadruples) >> 32);
}

// Whether each number in the bytes of `prefix` is decimal digits followed by exactly one
// whitespace byte, the first starting at byte 0; `prefix` ends with a whitespace byte. Then no
// byte is other than a digit or whitespace, and no whitespace byte follows another.
bool AllDecimals(const WindowBits &bits, uint32_t prefix) {
    return (bits.digits & 1) != 0 && ((bits.whitespace | bits.digits) & prefix) == prefix &&
           (bits.whitespace & (bits.whitespace >> 1) & (prefix >> 1)) == 0;
}

// The bits at which a run of more than four digits starts.
uint32_t LongerThanFour(uint32_t digits) { return digits & digits >> 1 & digits >> 2 & digits >> 3 & digits >> 4; }

// The numbers of the window whose ends are the bits of `ends`, each known to be 1 to kDigits
// decimal digits followed by one whitespace byte, the first starting at `p`: no test per number.
template <uint32_t kDigits, typename Sample>
uint32_t TakeCheckedDecimals(const uint8_t *p, uint32_t ends, Sample *values) {
    uint32_t start = 0;
    uint32_t count = 0;
    for (; ends != 0; ends &= ends - 1) {
        const auto end = static_cast<uint32_t>(__builtin_ctz(ends));
        StoreNumber(values + count++,
                    kDigits <= 4 ? ShortDecimalValue(p + start, end - start) : DecimalValue(p + start, end - start));
        start = end + 1;
    }
    return count;
}

KTPNM_AVX2 inline __m256i BytesEqual(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

KTPNM_AVX2 __m256i IsDigitValue(__m256i d) { return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d); }

// Shuffles that gather lanes: for each mask of eight lanes of kLaneBytes bytes, the byte indices
// that move the marked lanes to the front in order; the bytes after them are cleared. Each row is
// loaded as one aligned vector.
template <uint32_t kLaneBytes>
struct alignas(16) LaneGather {
    uint8_t index[256][8 * kLaneBytes];
};

template <uint32_t kLaneBytes>
constexpr LaneGather<kLaneBytes> MakeLaneGather() {
    LaneGather<kLaneBytes> gather{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint32_t to = 0;
        for (uint32_t lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1) == 0) continue;
            for (uint32_t byte = 0; byte < kLaneBytes; ++byte) {
                gather.index[mask][to++] = static_cast<uint8_t>(kLaneBytes * lane + byte);
            }
        }
        while (to < 8 * kLaneBytes) gather.index[mask][to++] = 0x80;
    }
    return gather;
}

constexpr LaneGather<2> kLaneGather = MakeLaneGather<2>();  // 16-bit values
constexpr LaneGather<1> kByteGather = MakeLaneGather<1>();  // one-byte samples

// Whitespace in two instructions: a byte's low four bits pick a table entry, and only the four
// whitespace bytes equal their entry; bytes with the top bit set meet 0, which none of them is.
KTPNM_AVX2 __m256i IsWhitespaceAvx2(__m256i v) {
    const __m256i table =
        _mm256_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128, -128, '\r', -128, -128,
                         ' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128, -128, '\r', -128, -128);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// One window of numbers as the window loop sees it: where numbers end, where the loop must stop,
// and the value of the number that ends at each byte. Unpacking works within 128-bit halves, so
// `low` holds positions 0-7 and 16-23, `high` 8-15 and 24-31.
struct NumberWindow {
    uint32_t ends;     // whitespace bytes right after a digit
    uint32_t blocked;  // bytes no number of the loop may reach: no digit or whitespace, or a digit too many
    uint32_t fifths;   // ends after five digits
    __m256i low;       // the value of the last four digits (or three)
    __m256i high;
    __m256i fifthLow;  // the fifth digit from the end, where there is one
    __m256i fifthHigh;
};

// The bytes at p - k: digit values where digits are, 0 for whitespace, which lies below "0".
KTPNM_AVX2 inline __attribute__((always_inline)) __m256i DigitValuesAt(const uint8_t *p, uint32_t k) {
    return _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - k)), _mm256_set1_epi8('0'));
}

// Digits among digits and whitespace: the bytes at p - k from "0" up.
KTPNM_AVX2 inline __attribute__((always_inline)) __m256i DigitsAmongWhitespaceAt(const uint8_t *p, uint32_t k) {
    return _mm256_cmpgt_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - k)), _mm256_set1_epi8('0' - 1));
}

// Only numbers of at most kDigits (3 or 5) digits are taken. The value at an end is d[-1] +
// 10 d[-2] + 100 d[-3] (+ 1000 d[-4] + 10^4 d[-5]), each digit counted while every byte between
// it and the end is a digit; all 32 positions are computed at once from loads at p - 1 to p - 5.
// Within a run of windows every byte before the one being read was checked to be a digit or
// whitespace, and the first window has whitespace just before it, so the look-back needs no full
// digit test: whitespace gives the digit value 0 and ends the run, whatever lies beyond it. The
// joining is multiply-adds of digit pairs. Reads the kDigits bytes before `p`, which lie in the
// buffer, the one just before being whitespace in the first window of a run.
template <uint32_t kDigits>
KTPNM_AVX2_POPCNT inline __attribute__((always_inline)) NumberWindow ReadNumberWindow(const uint8_t *p) {
    static_assert(kDigits == 3 || kDigits == 5, "three or five digits");
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i whitespace = IsWhitespaceAvx2(v);
    const __m256i digit = IsDigitValue(_mm256_sub_epi8(v, _mm256_set1_epi8('0')));
    const __m256i before1 = DigitsAmongWhitespaceAt(p, 1);
    // A digit counts where the bytes between it and the end are digits: runs of 2, 3, 4 before it.
    const __m256i run2 = _mm256_and_si256(before1, DigitsAmongWhitespaceAt(p, 2));
    const __m256i run3 = _mm256_and_si256(run2, DigitsAmongWhitespaceAt(p, 3));
    NumberWindow w;
    w.ends = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(whitespace, before1)));
    const uint32_t neither = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(whitespace, digit)));
    const __m256i units = DigitValuesAt(p, 1);
    const __m256i tens = DigitValuesAt(p, 2);
    const __m256i hundreds = _mm256_and_si256(DigitValuesAt(p, 3), run2);
    // Each 16-bit lane holds a digit and the one before it: 1 x the first plus 10 x the second.
    const __m256i oneTen = _mm256_set1_epi16(10 << 8 | 1);
    const __m256i lowPairs = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(units, tens), oneTen);
    const __m256i highPairs = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(units, tens), oneTen);
    if constexpr (kDigits == 3) {
        w.blocked = neither | static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(run3, digit)));
        w.fifths = 0;
        const __m256i zero = _mm256_setzero_si256();
        const __m256i hundred = _mm256_set1_epi16(100);
        w.low = _mm256_add_epi16(lowPairs, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(hundreds, zero), hundred));
        w.high = _mm256_add_epi16(highPairs, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(hundreds, zero), hundred));
        w.fifthLow = w.fifthHigh = zero;
    } else {
        const __m256i run4 = _mm256_and_si256(run3, DigitsAmongWhitespaceAt(p, 4));
        const __m256i run5 = _mm256_and_si256(run4, DigitsAmongWhitespaceAt(p, 5));
        w.blocked = neither | static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(run5, digit)));
        w.fifths = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(run5, whitespace)));
        const __m256i thousands = _mm256_and_si256(DigitValuesAt(p, 4), run3);
        const __m256i hundred = _mm256_set1_epi16(100);
        w.low = _mm256_add_epi16(
            lowPairs,
            _mm256_mullo_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(hundreds, thousands), oneTen), hundred));
        w.high = _mm256_add_epi16(
            highPairs,
            _mm256_mullo_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(hundreds, thousands), oneTen), hundred));
        if (w.fifths != 0) {
            const __m256i fifth = _mm256_and_si256(DigitValuesAt(p, 5), run4);
            w.fifthLow = _mm256_unpacklo_epi8(fifth, _mm256_setzero_si256());
            w.fifthHigh = _mm256_unpackhi_epi8(fifth, _mm256_setzero_si256());
        } else {
            w.fifthLow = w.fifthHigh = _mm256_setzero_si256();
        }
    }
    return w;
}

// The values of the eight positions of `lanes` marked in `mask`, in order, as 32-bit numbers at
// `out`, which has room for eight whatever the count; returns the count.
KTPNM_AVX2_POPCNT inline __attribute__((always_inline)) uint32_t GatherEnds(__m128i lanes, __m128i fifths,
                                                                            bool withFifths, uint32_t mask,
                                                                            uint32_t *out) {
    const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i *>(kLaneGather.index[mask]));
    __m256i values = _mm256_cvtepu16_epi32(_mm_shuffle_epi8(lanes, index));
    if (withFifths) {
        const __m256i fifth = _mm256_cvtepu16_epi32(_mm_shuffle_epi8(fifths, index));
        values = _mm256_add_epi32(values, _mm256_mullo_epi32(fifth, _mm256_set1_epi32(10000)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), values);
    return static_cast<uint32_t>(__builtin_popcount(mask));
}

// The values of the window's numbers that end at the bits of `ends`, in order, at `out`, which has
// room for 24 whatever the count; returns the count.
KTPNM_AVX2_POPCNT inline __attribute__((always_inline)) uint32_t GatherWindow(const NumberWindow &w, uint32_t ends,
                                                                              uint32_t *out) {
    const bool withFifths = (w.fifths & ends) != 0;
    uint32_t count =
        GatherEnds(_mm256_castsi256_si128(w.low), _mm256_castsi256_si128(w.fifthLow), withFifths, ends & 0xFF, out);
    count += GatherEnds(_mm256_castsi256_si128(w.high), _mm256_castsi256_si128(w.fifthHigh), withFifths,
                        ends >> 8 & 0xFF, out + count);
    count += GatherEnds(_mm256_extracti128_si256(w.low, 1), _mm256_extracti128_si256(w.fifthLow, 1), withFifths,
                        ends >> 16 & 0xFF, out + count);
    count += GatherEnds(_mm256_extracti128_si256(w.high, 1), _mm256_extracti128_si256(w.fifthHigh, 1), withFifths,
                        ends >> 24, out + count);
    return count;
}

// One-byte samples of the eight positions of `bytes` from `first` (0 or 8) marked in `mask`, in
// order, at `out`, which has room for eight whatever the count; returns the count.
KTPNM_AVX2_POPCNT inline __attribute__((always_inline)) uint32_t GatherByteEnds(__m128i bytes, uint32_t first,
                                                                                uint32_t mask, uint8_t *out) {
    const __m128i index = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(kByteGather.index[mask])),
                                       _mm_set1_epi8(static_cast<char>(first)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(bytes, index));
    return static_cast<uint32_t>(__builtin_popcount(mask));
}

// The same as one-byte samples, for windows of three-digit numbers: the values, at most 999, are
// packed to bytes with 255 for every one above, in order of position.
KTPNM_AVX2_POPCNT inline __attribute__((always_inline)) uint32_t GatherWindow(const NumberWindow &w, uint32_t ends,
                                                                              uint8_t *out) {
    const __m256i bytes = _mm256_packus_epi16(w.low, w.high);
    const __m128i first = _mm256_castsi256_si128(bytes), second = _mm256_extracti128_si256(bytes, 1);
    uint32_t count = GatherByteEnds(first, 0, ends & 0xFF, out);
    count += GatherByteEnds(first, 8, ends >> 8 & 0xFF, out + count);
    count += GatherByteEnds(second, 0, ends >> 16 & 0xFF, out + count);
    count += GatherByteEnds(second, 8, ends >> 24, out + count);
    return count;
}

// The lowest `keep` bits of `bits`.
uint32_t LowestBits(uint32_t bits, uint32_t keep) {
    uint32_t rest = bits;
    for (uint32_t i = 0; i < keep && rest != 0; ++i) rest &= rest - 1;
    return bits & ~rest;
}

// Whole windows of numbers of one to five decimal digits from `p`, each ended by a whitespace
// byte, with any other whitespace between them: up to `room` numbers into `values`, their count
// into `*taken`. A number may start in one window and end in the next; its digits are read back
// from the buffer. Stops at the first window holding a byte no such number may reach (anything but
// a digit or whitespace, or a sixth digit), after the numbers that end before it, and sets
// `*blockedAt` to that byte (null where none). Returns the byte after the last number's
// whitespace: the number reader would leave the file there after the same numbers. The five bytes
// before `p` lie in the buffer, the last of them whitespace.
template <uint32_t kDigits, typename Sample>
KTPNM_AVX2_POPCNT const uint8_t *TakeNumberWindows(const uint8_t *p, const uint8_t *end, Sample *values, uint32_t room,
                                                   uint32_t *taken, const uint8_t **blockedAt) {
    // Each window writes up to 24 values (its 16 at most, and the last gather's eight lanes).
    constexpr uint32_t kWindowSpill = 24;
    const uint8_t *after = p;
    uint32_t count = 0;
    *blockedAt = nullptr;
    for (; end - p >= static_cast<ptrdiff_t>(kWindowBytes); p += kWindowBytes) {
        const NumberWindow w = ReadNumberWindow<kDigits>(p);
        uint32_t ends = w.ends;
        if (w.blocked != 0) ends &= (w.blocked & (0u - w.blocked)) - 1;
        if (room - count >= kWindowSpill) {
            count += GatherWindow(w, ends, values + count);
        } else {
            ends = LowestBits(ends, room - count);
            Sample spill[kWindowSpill];
            const uint32_t n = GatherWindow(w, ends, spill);
            std::memcpy(values + count, spill, n * sizeof *spill);
            count += n;
        }
        if (ends != 0) after = p + (32 - __builtin_clz(ends));
        if (w.blocked != 0) {
            *blockedAt = p + __builtin_ctz(w.blocked);
            break;
        }
        if (count == room) break;
    }
    *taken = count;
    return after;
}

// Numbers of one to eight decimal digits, each followed by exactly one whitespace byte, that lie
// whole in the window at `p`, the first starting at `p`: up to `room` of them into `values`, their
// count into `*taken`. Returns the bytes they span with their whitespace.
template <typename Sample>
uint32_t TakeShortDecimals(const uint8_t *p, Sample *values, uint32_t room, uint32_t *taken) {
    const WindowBits bits = Classify(p);
    // Every whitespace byte ends a number, or stands beside another one, which is left to the
    // caller. Walking the bits, rather than the positions, keeps each step independent of the
    // length of the number before. Where the whole window is made of such numbers, and there is
    // room for as many as a window can hold, they are taken without a test each.
    uint32_t ends = bits.whitespace;
    if (ends != 0 && room >= kWindowBytes / 2) {
        const auto lastEnd = static_cast<uint32_t>(31 - __builtin_clz(ends));
        const uint32_t prefix = lastEnd == 31 ? ~0u : (2u << lastEnd) - 1;
        if (AllDecimals(bits, prefix)) {
            // Runs of five digits, and of nine (five starting four bytes after another five).
            const uint32_t longerThanFour = LongerThanFour(bits.digits) & prefix;
            if (longerThanFour == 0) {
                *taken = TakeCheckedDecimals<4>(p, ends, values);
                return lastEnd + 1;
            }
            if ((longerThanFour & longerThanFour >> 4) == 0) {
                *taken = TakeCheckedDecimals<8>(p, ends, values);
                return lastEnd + 1;
            }
        }
    }
    uint32_t start = 0;
    uint32_t count = 0;
    while (count < room && ends != 0) {
        const auto end = static_cast<uint32_t>(__builtin_ctz(ends));
        const uint32_t length = end - start;
        const uint32_t lengthBits = (1u << length) - 1;
        if (length == 0 || length > 8 || ((bits.digits >> start) & lengthBits) != lengthBits) break;
        StoreNumber(values + count++, DecimalValue(p + start, length));
        start = end + 1;
        ends &= ends - 1;
    }
    *taken = count;
    return start;
}
KTPNM_END_SSE2
#endif

// Bit i of x becomes bit 31 - i, so that the window's first byte is the most significant bit.
uint32_t ReverseBits(uint32_t x) {
    x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
    x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
    x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
    return __builtin_bswap32(x);
}

// Packed bits in order, eight at a time into bytes. The queued bits sit at the top of a 64-bit
// word, the first in the highest bit; fewer than eight are left queued after each push.
class BitQueue {
public:
    explicit BitQueue(uint8_t *out) : out_(out) {}

    // The low `count` bits of `bits` (0 to 32), the first in the highest of them. Stores four
    // bytes at the queue's next byte, the bytes past the whole ones to be stored again by the next
    // push or by the caller: only while the four bytes out there are the caller's to write.
    void push(uint32_t bits, uint32_t count) {
        add(bits, count);
        const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(queued_ >> 32));
        std::memcpy(out_, &word, sizeof word);
        const uint32_t whole = queuedCount_ / 8;
        out_ += whole;
        queued_ <<= 8 * whole;
        queuedCount_ %= 8;
    }

    // The same storing only the whole bytes, for the last bits wanted.
    void pushLast(uint32_t bits, uint32_t count) {
        add(bits, count);
        for (; queuedCount_ >= 8; queuedCount_ -= 8, queued_ <<= 8) *out_++ = static_cast<uint8_t>(queued_ >> 56);
    }

    uint32_t tail() const { return static_cast<uint32_t>((queued_ >> 32) >> (32 - queuedCount_)); }
    uint32_t tailCount() const { return queuedCount_; }

private:
    void add(uint32_t bits, uint32_t count) {
        queued_ |= (uint64_t{bits} << (32 - count)) << (32 - queuedCount_);
        queuedCount_ += count;
    }

    uint8_t *out_;
    uint64_t queued_ = 0;
    uint32_t queuedCount_ = 0;
};

// The highest bit of `x`, 0 where there is none, without a branch: the highest bit of x | 1 is
// x's own where x has one, and bit 0, which x then lacks, where it has none.
inline uint32_t HighestBit(uint32_t x) { return (0x80000000u >> __builtin_clz(x | 1)) & x; }

// `ones` with the bits of `gaps` taken out, the highest first, so that the positions of those
// below each stay as they are: the bits left end at bit 0. The highest is taken out whether or not
// there is one (taking out none then), so that a window with one line end, as the writers' lines
// give, takes no branch that depends on it.
inline __attribute__((always_inline)) uint32_t WithoutGaps(uint32_t ones, uint32_t gaps) {
    uint32_t bits = ones;
    do {
        const uint32_t below = HighestBit(gaps) - 1;
        bits = (bits & below) | ((bits >> 1) & ~below);
        gaps &= below;
    } while (gaps != 0);
    return bits;
}

// One bit per byte of a window of one-character samples, the window's first byte in bit 31:
// whitespace, comment starts, "0".
struct CharacterBits {
    uint32_t whitespace;
    uint32_t comments;
    uint32_t zeros;
};

// The samples of one window whose bytes from `p` are `bits` shifted up by `skipped`, for a count
// of `*taken` of `wanted`: all of them while more are wanted, else the wanted ones, up to the
// character of the last one. Returns the bytes it took from `p`; 0 where the window holds a
// comment start or no sample is wanted. kWhole: the window starts at `p` (nothing skipped) and more
// samples than it holds are wanted, as for all but the last windows of a buffer or a row.
template <bool kWhole>
inline __attribute__((always_inline)) uint32_t TakeBitWindow(const CharacterBits &bits, uint32_t skipped,
                                                             uint32_t wanted, BitQueue &queue, uint32_t *taken) {
    if constexpr (kWhole) skipped = 0;
    const uint32_t left = wanted - *taken;
    if ((bits.comments << skipped) != 0 || (!kWhole && left == 0)) return 0;
    const uint32_t live = ~bits.whitespace << skipped;
    const uint32_t ones = live & ~(bits.zeros << skipped);
    const auto samples = static_cast<uint32_t>(__builtin_popcount(live));
    if (kWhole || samples < left) {
        // The skipped bits, below the bytes from `p`, go first so as not to be taken out one by one.
        const uint32_t packed = WithoutGaps(ones >> skipped, ~live >> skipped);
        if (kWhole || left > kWindowBytes) {
            queue.push(packed, samples);
        } else {
            queue.pushLast(packed, samples);
        }
        *taken += samples;
        return kWindowBytes - skipped;
    }
    // The last wanted samples: the window ends for them at the last one's bit, the lowest kept.
    uint32_t rest = live;
    uint32_t last = 0;
    for (uint32_t i = 0; i < left; ++i) {
        last = HighestBit(rest);
        rest ^= last;
    }
    const auto lastAt = static_cast<uint32_t>(__builtin_ctz(last));
    const uint32_t kept = ~(last - 1);
    queue.pushLast(WithoutGaps((ones & kept) >> lastAt, (~live & kept) >> lastAt), left);
    *taken += left;
    return kWindowBytes - lastAt;
}

// A run of windows from `p` to the buffer's end while samples are wanted, as each instruction
// set's loop takes them: next() gives each window's load address, take() takes it given its
// masks, finish() gives where the run stopped and hands back the queue and the count. The queue
// and the count are copies in registers: stores through the caller's would make each window wait
// on the last.
class BitWindowRun {
public:
    BitWindowRun(const uint8_t *p, const uint8_t *bufferStart, const uint8_t *end, uint32_t wanted, BitQueue &queue,
                 uint32_t *taken)
        : p_(p),
          bufferStart_(bufferStart),
          end_(end),
          wanted_(wanted),
          queue_(queue),
          bitQueue_(queue),
          taken_(taken),
          count_(*taken) {}

    // Where the window for the bytes from `p` is loaded: at `p` where 32 bytes are buffered there,
    // else the buffer's last 32 bytes where it holds them (the bytes before `p` are left out of
    // the masks); null where there is none.
    inline __attribute__((always_inline)) const uint8_t *next() {
        if (end_ - p_ >= static_cast<ptrdiff_t>(kWindowBytes)) return window_ = p_;
        if (end_ > p_ && end_ - bufferStart_ >= static_cast<ptrdiff_t>(kWindowBytes))
            return window_ = end_ - kWindowBytes;
        return window_ = nullptr;
    }

    // Whether the window was taken, and the run goes on.
    inline __attribute__((always_inline)) bool take(const CharacterBits &bits) {
        const auto skipped = static_cast<uint32_t>(p_ - window_);
        const uint32_t used = skipped == 0 && wanted_ - count_ > kWindowBytes
                                  ? TakeBitWindow<true>(bits, 0, wanted_, bitQueue_, &count_)
                                  : TakeBitWindow<false>(bits, skipped, wanted_, bitQueue_, &count_);
        p_ += used;
        return used != 0;
    }

    const uint8_t *finish() {
        queue_ = bitQueue_;
        *taken_ = count_;
        return p_;
    }

private:
    const uint8_t *p_;
    const uint8_t *const bufferStart_;
    const uint8_t *const end_;
    const uint8_t *window_ = nullptr;
    const uint32_t wanted_;
    BitQueue &queue_;
    BitQueue bitQueue_;
    uint32_t *const taken_;
    uint32_t count_;
};

#if KTPNM_SSE2_CODE
KTPNM_BEGIN_SSE2
CharacterBits ClassifyCharacters(const uint8_t *window) {
    auto maskOf = [](__m128i v, char c) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    CharacterBits bits{};
    for (uint32_t half = 0; half < 2; ++half) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + 16 * half));
        const uint32_t shift = 16 * half;
        bits.whitespace |= (maskOf(v, ' ') | maskOf(v, '\t') | maskOf(v, '\r') | maskOf(v, '\n')) << shift;
        bits.comments |= maskOf(v, static_cast<char>(kCommentStart)) << shift;
        bits.zeros |= maskOf(v, '0') << shift;
    }
    return CharacterBits{ReverseBits(bits.whitespace), ReverseBits(bits.comments), ReverseBits(bits.zeros)};
}

// Windows from `p` to the buffer's end while samples are wanted: returns where it stopped and adds
// what it took to `*taken`.
const uint8_t *TakeBitWindowsSse2(const uint8_t *p, const uint8_t *bufferStart, const uint8_t *end, uint32_t wanted,
                                  BitQueue &queue, uint32_t *taken) {
    BitWindowRun run(p, bufferStart, end, wanted, queue, taken);
    while (const uint8_t *window = run.next()) {
        if (!run.take(ClassifyCharacters(window))) break;
    }
    return run.finish();
}

// The same in one 256-bit register, its bytes reversed so that the masks come out with the first
// byte on top; every processor with AVX2 also counts bits in one instruction.
KTPNM_AVX2 inline __attribute__((always_inline)) CharacterBits ClassifyCharactersAvx2(const uint8_t *window) {
    const __m256i reverseHalves = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
                                                   11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(window));
    const __m256i v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(loaded, reverseHalves), 0x4E);
    return CharacterBits{static_cast<uint32_t>(_mm256_movemask_epi8(IsWhitespaceAvx2(v))),
                         static_cast<uint32_t>(_mm256_movemask_epi8(BytesEqual(v, static_cast<char>(kCommentStart)))),
                         static_cast<uint32_t>(_mm256_movemask_epi8(BytesEqual(v, '0')))};
}

KTPNM_AVX2_POPCNT const uint8_t *TakeBitWindowsAvx2(const uint8_t *p, const uint8_t *bufferStart, const uint8_t *end,
                                                    uint32_t wanted, BitQueue &queue, uint32_t *taken) {
    BitWindowRun run(p, bufferStart, end, wanted, queue, taken);
    while (const uint8_t *window = run.next()) {
        if (!run.take(ClassifyCharactersAvx2(window))) break;
    }
    return run.finish();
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

namespace {

// TakeBufferedNumbers and TakeBufferedSmallNumbers: one reading, samples of either kind.
template <typename Sample>
uint32_t TakeNumbers(LocalFile *local, Sample *values, uint32_t wanted, uint32_t expectedMax, VectorSet set) {
    if (LocalFileBuffered(local) == 0) return 0;
    const BufferedBytes bytes = Buffered(local);
    const uint8_t *const end = bytes.end;
    const uint8_t *p = bytes.start;
#if !KTPNM_SSE2_CODE
    (void)set, (void)expectedMax;
#endif
    uint32_t count = 0;
    // The window loop is not tried again before the byte that stopped it has been read.
    const uint8_t *blocked = nullptr;
    while (count < wanted && p < end) {
#if KTPNM_SSE2_CODE
        if (set >= VectorSet::kAvx2 && (blocked == nullptr || p > blocked) &&
            end - p >= static_cast<ptrdiff_t>(kWindowBytes) && p - local->buffer >= 5 && IsPnmWhitespace(p[-1])) {
            uint32_t taken = 0;
            const uint8_t *after = nullptr;
            // One-byte samples come only from three-digit windows.
            if constexpr (std::is_same_v<Sample, uint8_t>) {
                after = TakeNumberWindows<3>(p, end, values + count, wanted - count, &taken, &blocked);
            } else {
                after = expectedMax <= 999
                            ? TakeNumberWindows<3>(p, end, values + count, wanted - count, &taken, &blocked)
                            : TakeNumberWindows<5>(p, end, values + count, wanted - count, &taken, &blocked);
            }
            if (blocked == nullptr) blocked = after;
            count += taken;
            p = after;
            if (taken != 0) continue;
        }
#endif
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
        if (set >= VectorSet::kSse2 && end - p >= kWindowReach) {
            uint32_t taken = 0;
            const uint32_t span = TakeShortDecimals(p, values + count, wanted - count, &taken);
            if (taken != 0) {
                count += taken;
                p += span;
                continue;
            }
        }
#endif
        uint32_t value = 0;
        const uint8_t *after = ScanNumber(p, end, &value);
        if (after == end) break;
        StoreNumber(values + count++, value);
        p = after + 1;
    }
    TakeUpTo(local, bytes, p);
    return count;
}

}  // namespace

uint32_t TakeBufferedNumbers(LocalFile *local, uint32_t *values, uint32_t wanted, uint32_t expectedMax, VectorSet set) {
    return TakeNumbers(local, values, wanted, expectedMax, set);
}

uint32_t TakeBufferedSmallNumbers(LocalFile *local, uint8_t *samples, uint32_t wanted, VectorSet set) {
    return TakeNumbers(local, samples, wanted, 255, set);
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

uint32_t TakeBufferedBits(LocalFile *local, uint8_t *out, uint32_t wanted, uint32_t *tail, uint32_t *tailCount,
                          VectorSet set) {
    *tail = 0;
    *tailCount = 0;
#if KTPNM_SSE2_CODE
    if (set == VectorSet::kScalar || LocalFileBuffered(local) == 0) return 0;
    const BufferedBytes bytes = Buffered(local);
    BitQueue queue(out);
    uint32_t taken = 0;
    const uint8_t *p = set >= VectorSet::kAvx2
                           ? TakeBitWindowsAvx2(bytes.start, local->buffer, bytes.end, wanted, queue, &taken)
                           : TakeBitWindowsSse2(bytes.start, local->buffer, bytes.end, wanted, queue, &taken);
    TakeUpTo(local, bytes, p);
    *tail = queue.tail();
    *tailCount = queue.tailCount();
    return taken;
#else
    (void)local, (void)out, (void)wanted, (void)set;
    return 0;
#endif
}

}  // namespace ktpnm
