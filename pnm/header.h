// The Netpbm header reader and the token reader that plain samples share with it.
#pragma once

#include <cstdint>

#include "boundary/proc_data.h"
#include "input/local_file.h"

namespace ktpnm {

// Whitespace is exactly space, tab, carriage return and line feed.
inline bool IsPnmWhitespace(int16_t c) { return c == 32 || c == 9 || c == 13 || c == 10; }

// A comment starts with "#" where a token is expected and runs to the next carriage return or line
// feed, which it consumes.
constexpr int16_t kCommentStart = '#';
inline bool IsLineEnd(int16_t c) { return c == 13 || c == 10; }

// The refill behind the decoder's fetch. A host read that fails sets the stop flag at once: only a
// true end of data may end a number. Data that comes after a fetch met the end may continue a
// number that the end already closed, so it sets the stop flag too: bytes around a failed or empty
// read never make a row.
int16_t RefillForDecoder(ProcData *proc);

// The decoder's byte fetch: the local file's in-line fetch with the refill above.
inline int16_t FetchByte(ProcData *proc) {
    LocalFile *local = proc->localFile;
    if (--local->count < 0) return RefillForDecoder(proc);
    return *local->next++;
}

// The first byte that is neither whitespace nor inside a comment, or kEndOfData.
int16_t FirstNonWhitespace(ProcData *proc);

// The next number. End of data before its first character sets the stop flag and yields 0; the
// one whitespace byte that ends a number is consumed. At depth 1 one character is one number.
uint32_t ReadNumber(ProcData *proc);

// The largest maxval whose raw samples have a defined layout (two bytes, most significant first).
constexpr uint32_t kLargestRawMaxval = KT_MAX_RAW_MAXVAL;

}  // namespace ktpnm
