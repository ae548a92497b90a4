/*
 * Applies PNG's row filters and picks one for each row. FilterRow() runs the candidates in turn,
 * compares the sums of magnitudes they return and leaves the winner's bytes in `out`. It works
 * with two buffers, the best result so far and one for the next trial, and keeps a winner by
 * swapping pointers. The filters read the raw row and the raw row above, not filtered bytes, so
 * neither may overlap `out` or `trial`.
 */
#include "ktview/png_filters.h"

#include <cstring>
#include <utility>

namespace ktview {
namespace {

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// A filtered byte's distance from 0 when read as a signed byte: what the choice adds up.
inline uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t Byte(unsigned v) { return static_cast<uint8_t>(v); }

// Each filter writes the type byte and the filtered bytes to `out` and returns their sum of
// magnitudes. A missing row above counts as a row of zeros.

uint64_t FilterNone(const uint8_t *row, std::size_t size, uint8_t *out) {
    out[0] = kNone;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        out[1 + i] = row[i];
        sum += Magnitude(row[i]);
    }
    return sum;
}

uint64_t FilterSub(const uint8_t *row, std::size_t size, unsigned distance, uint8_t *out) {
    out[0] = kSub;
    uint64_t sum = 0;
    // The first pixel has no left neighbour, which counts as 0, so its bytes pass unchanged.
    // Taking the smaller value keeps a row shorter than `distance` within bounds.
    const std::size_t lead = size < distance ? size : distance;
    for (std::size_t i = 0; i < lead; ++i) {
        out[1 + i] = row[i];
        sum += Magnitude(row[i]);
    }
    for (std::size_t i = lead; i < size; ++i) {
        // The difference wraps modulo 256, which a decoder undoes by adding: 3 - 5 is stored as
        // 254 and weighs 2 in the sum.
        const uint8_t v = Byte(row[i] - row[i - distance]);
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

uint64_t FilterUp(const uint8_t *row, const uint8_t *above, std::size_t size, uint8_t *out) {
    if (above == nullptr) {
        uint64_t sum = FilterNone(row, size, out);
        // With zeros above, the bytes equal the unfiltered ones; only the type byte that
        // FilterNone() wrote has to change.
        out[0] = kUp;
        return sum;
    }
    out[0] = kUp;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t v = Byte(row[i] - above[i]);
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

uint64_t FilterAverage(const uint8_t *row, const uint8_t *above, std::size_t size, unsigned distance, uint8_t *out) {
    out[0] = kAverage;
    uint64_t sum = 0;
    const std::size_t lead = size < distance ? size : distance;
    if (above == nullptr) {
        for (std::size_t i = 0; i < lead; ++i) {
            out[1 + i] = row[i];
            sum += Magnitude(row[i]);
        }
        for (std::size_t i = lead; i < size; ++i) {
            const uint8_t v = Byte(row[i] - (row[i - distance] >> 1));
            out[1 + i] = v;
            sum += Magnitude(v);
        }
        return sum;
    }
    for (std::size_t i = 0; i < lead; ++i) {
        const uint8_t v = Byte(row[i] - (above[i] >> 1));
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    for (std::size_t i = lead; i < size; ++i) {
        // The sum needs nine bits and must not wrap before it is halved: 255 and 255 give 510,
        // then 255.
        const uint8_t v = Byte(row[i] - ((unsigned{row[i - distance]} + above[i]) >> 1));
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

// Of the left, upper and upper-left bytes, the one nearest to left + upper - upper-left; ties go
// in that order.
inline uint8_t PaethPredictor(int left, int upper, int upperLeft) {
    // The estimate is left + upper - upperLeft, so its distance from left is upper - upperLeft,
    // and from upper it is left - upperLeft. For left 10, upper 20 and upperLeft 12 the distances
    // are 8, 2 and 6, and upper is chosen.
    const int towardsLeft = upper - upperLeft;
    const int towardsUpper = left - upperLeft;
    const int pa = towardsLeft < 0 ? -towardsLeft : towardsLeft;
    const int pb = towardsUpper < 0 ? -towardsUpper : towardsUpper;
    const int both = towardsLeft + towardsUpper;
    const int pc = both < 0 ? -both : both;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
    return static_cast<uint8_t>(pb <= pc ? upper : upperLeft);
}

uint64_t FilterPaeth(const uint8_t *row, const uint8_t *above, std::size_t size, unsigned distance, uint8_t *out) {
    if (above == nullptr) {
        // With zeros above, the predictor is always the left byte: the Sub filter's bytes.
        uint64_t sum = FilterSub(row, size, distance, out);
        out[0] = kPaeth;
        return sum;
    }
    out[0] = kPaeth;
    uint64_t sum = 0;
    const std::size_t lead = size < distance ? size : distance;
    // Without a left pixel, left and upper-left are 0 and the predictor comes out as the upper
    // byte, so the subtraction is Up's.
    for (std::size_t i = 0; i < lead; ++i) {
        const uint8_t v = Byte(row[i] - above[i]);
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    for (std::size_t i = lead; i < size; ++i) {
        const uint8_t v = Byte(row[i] - PaethPredictor(row[i - distance], above[i], above[i - distance]));
        out[1 + i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

}  // namespace

void FilterRow(PngFilterChoice choice, const uint8_t *row, const uint8_t *above, std::size_t size, unsigned distance,
               uint8_t *out, uint8_t *trial) {
    uint64_t bestSum = FilterNone(row, size, out);
    if (choice == PngFilterChoice::None) return;
    uint8_t *best = out;
    auto consider = [&](uint64_t sum) {
        // A tie keeps the earlier filter, so the order of the calls below affects the output
        // bytes.
        if (sum < bestSum) {
            bestSum = sum;
            // `trial` now points to the beaten result, which the next filter overwrites.
            std::swap(best, trial);
        }
    };
    consider(FilterSub(row, size, distance, trial));
    consider(FilterUp(row, above, size, trial));
    consider(FilterAverage(row, above, size, distance, trial));
    consider(FilterPaeth(row, above, size, distance, trial));
    // After an odd number of swaps the winner lies in the caller's scratch buffer and is copied
    // over, type byte included.
    if (best != out) std::memcpy(out, best, size + 1);
}

}  // namespace ktview
