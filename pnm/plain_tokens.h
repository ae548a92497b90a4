// Plain samples taken straight from runs of the local file's buffer.
//
// Each routine takes what the number reader would take, byte for byte: whitespace and comments
// before a sample are skipped, and a sample is read exactly as ReadNumber reads it. It stops before
// a sample, or a comment before one, that the buffered bytes do not hold whole, so that the caller
// reads that one the ordinary way, across the refill or up to the end of data. Only call them
// while the stop flag is clear: with it set, a number is its first character alone.
#pragma once

#include <cstdint>

#include "input/local_file.h"

namespace ktpnm {

// Up to `wanted` numbers, each with the one whitespace byte that ends it; any byte other than
// whitespace enters the arithmetic like a digit, which wraps at 32 bits. Returns how many it took.
uint32_t TakeBufferedNumbers(LocalFile *local, uint32_t *values, uint32_t wanted);

// Up to `wanted` one-character samples (plain PBM, plain PGM of depth 1), with nothing after them
// consumed: each as its character less 48, kept to 8 bits, which is 0 exactly where the number
// reader's value is 0. Returns how many it took.
uint32_t TakeBufferedCharacters(LocalFile *local, uint8_t *samples, uint32_t wanted);

}  // namespace ktpnm
