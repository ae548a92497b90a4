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
#include "pnm/vector_code.h"

namespace ktpnm {

// Up to `wanted` numbers, each with the one whitespace byte that ends it; any byte other than
// whitespace enters the arithmetic like a digit, which wraps at 32 bits. Returns how many it took;
// `values` may be written up to `wanted` entries. `expectedMax`, the largest sample the file
// should hold, picks the fastest way for numbers up to its digits; longer ones are taken all the
// same, only slower. `set` is the widest instruction set it may use (pnm/vector_code.h); every
// set takes the same.
uint32_t TakeBufferedNumbers(LocalFile *local, uint32_t *values, uint32_t wanted, uint32_t expectedMax,
                             VectorSet set = BestVectorSet());

// The same as one-byte samples for a maxval of at most 255: each number's value where it is below
// 255 and 255 otherwise, which is what the scaler makes of it; `samples` may be written up to
// `wanted` bytes.
uint32_t TakeBufferedSmallNumbers(LocalFile *local, uint8_t *samples, uint32_t wanted, VectorSet set = BestVectorSet());

// Up to `wanted` one-character samples (plain PBM, plain PGM of depth 1), with nothing after them
// consumed: each as its character less 48, kept to 8 bits, which is 0 exactly where the number
// reader's value is 0. Returns how many it took.
uint32_t TakeBufferedCharacters(LocalFile *local, uint8_t *samples, uint32_t wanted);

// One-character samples (as TakeBufferedCharacters takes them) in windows of the buffer, straight
// into packed bits: bytes of eight samples at `out`, the first sample the most significant bit,
// and the `*tailCount` (0 to 7) samples after the last whole byte in the low bits of `*tail`. A
// sample is 1 where its character is not "0". While more samples are wanted than a window holds,
// it takes the whole window, whitespace after its last sample included, which the reader would
// consume before the next; the last wanted samples it takes up to the last one's character. It
// stops before a window with a comment start. Returns how many samples it took.
uint32_t TakeBufferedBits(LocalFile *local, uint8_t *out, uint32_t wanted, uint32_t *tail, uint32_t *tailCount,
                          VectorSet set = BestVectorSet());

}  // namespace ktpnm
