// What the fuzz targets share: the check that aborts on a broken invariant, so that libFuzzer and the
// replay program both stop on the input and say which invariant broke, and the read sizes of the
// fuzzed hosts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                      \
    do {                                                                           \
        if (!(condition)) ktfuzz::BrokenInvariant(__FILE__, __LINE__, #condition); \
    } while (0)

namespace ktfuzz {

[[noreturn]] inline void BrokenInvariant(const char *file, int line, const char *condition) {
    std::fprintf(stderr, "%s:%d: broken invariant: %s\n", file, line, condition);
    std::abort();
}

// Bytes that one host read delivers (at most what the filter asks for), picked by a nibble of the
// input: short reads of every kind, and whole ones.
inline constexpr uint32_t kReadSizes[16] = {1, 2, 3, 4, 5, 7, 8, 13, 64, 255, 256, 1000, 1024, 2047, 2048, 2048};

}  // namespace ktfuzz
