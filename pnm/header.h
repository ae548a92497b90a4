// The Netpbm header reader and the token reader that plain samples share with it.
#pragma once

#include <cstdint>

#include "input/local_file.h"
#include "instance/proc_data.h"
#include "instance/reasons.h"

namespace ktpnm {

// The header's syntax is the public header's (KtIsWhitespace, KT_COMMENT_START, KtIsLineEnd).
inline bool IsPnmWhitespace(int16_t c) { return KtIsWhitespace(c) != 0; }
constexpr int16_t kCommentStart = KT_COMMENT_START;
inline bool IsLineEnd(int16_t c) { return KtIsLineEnd(c) != 0; }

// The next byte of the instance's local file. A failed read, or data after the end, sets the stop
// flag (see LocalFileRefill). An instance that holds no local file yet, which only the exported
// steps can meet, reads end of data.
inline int16_t FetchByte(ProcData *proc) {
    if (proc->localFile == nullptr) return kEndOfData;
    return LocalFileFetch(proc->localFile, &proc->stop);
}

// The first byte that is neither whitespace nor inside a comment, or kEndOfData.
int16_t FirstNonWhitespace(ProcData *proc);

// The next number. End of data before its first character sets the stop flag and yields 0; the
// one whitespace byte that ends a number is consumed. At depth 1 one character is one number.
uint32_t ReadNumber(ProcData *proc);

// Reads "P", the variant number, width, height and (but for PBM) maxval into the instance, and
// chooses the delivered depth. Where the reading stopped and what it found come back for the
// judgement of KtHeaderRefusal and KtOpenRefusal; a header that KtHeaderRefusal refuses has set the
// stop flag. A variant number that is not 1 to 6 is also reported to the host, and ends the reading.
KtHeaderScan ReadHeader(ProcData *proc);

}  // namespace ktpnm
