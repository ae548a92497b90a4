#include "pnm/header.h"

#include "boundary/routine_slots.h"

namespace ktpnm {
namespace {

bool EndsComment(int16_t c) { return c == kEndOfData || IsLineEnd(c); }

void SkipComment(ProcData *proc) {
    while (!EndsComment(FetchByte(proc))) {
    }
}

bool IsPbm(uint32_t type) { return type == 1 || type == 4; }
bool IsPpm(uint32_t type) { return type == 3 || type == 6; }
bool IsRaw(uint32_t type) { return type >= 4 && type <= 6; }

void ChooseDepth(ProcData *proc) {
    if (IsPpm(proc->type) || proc->maxval > 15) {
        proc->depth = 8;
    } else if (proc->maxval > 1) {
        proc->depth = 4;
    } else {
        proc->depth = 1;
    }
    proc->outputMax = (1u << proc->depth) - 1;
}

// A grey or colour maxval of 0 cannot scale samples, and a raw maxval above 65535 has no layout.
bool HasUsableMaxval(const ProcData *proc) {
    if (IsPbm(proc->type)) return true;
    if (proc->maxval == 0) return false;
    return !IsRaw(proc->type) || proc->maxval <= kLargestRawMaxval;
}

}  // namespace

int16_t RefillForDecoder(ProcData *proc) {
    LocalFile *local = proc->localFile;
    // The count was already negative before this fetch lowered it: the last fetch met the end.
    const bool afterEnd = local->count < -1;
    const int16_t c = LocalFileRefill(local);
    if (c == kEndOfData ? local->readFailed != 0 : afterEnd) proc->stop = 1;
    return c;
}

int16_t FirstNonWhitespace(ProcData *proc) {
    for (;;) {
        int16_t c = FetchByte(proc);
        if (IsPnmWhitespace(c)) continue;
        if (c == kCommentStart) {
            SkipComment(proc);
            continue;
        }
        return c;
    }
}

uint32_t ReadNumber(ProcData *proc) {
    int16_t c = FirstNonWhitespace(proc);
    uint32_t value = 0;
    if (c == kEndOfData) {
        proc->stop = 1;
    } else {
        value = static_cast<uint32_t>(c) - 48u;
    }
    if (proc->depth == 1) return value;
    while (proc->stop == 0) {
        c = FetchByte(proc);
        // End of data right after a number's characters ends the number like whitespace does.
        if (c == kEndOfData || IsPnmWhitespace(c)) break;
        // Any other byte enters the arithmetic like a digit; the arithmetic wraps at 32 bits.
        value = value * 10u + (static_cast<uint32_t>(c) - 48u);
    }
    return value;
}

}  // namespace ktpnm

using namespace ktpnm;

extern "C" {

KTPNM_API int16_t iGetFirstNonWS(ProcData *proc) { return FirstNonWhitespace(proc); }

KTPNM_API uint32_t dwGetInt(ProcData *proc) { return ReadNumber(proc); }

KTPNM_API void GetPbmHeader(ProcData *proc) {
    int16_t c = FirstNonWhitespace(proc);
    if (c != 'P' && c != 'p') {
        proc->stop = 1;
        return;
    }
    auto variant = static_cast<int16_t>(static_cast<uint16_t>(ReadNumber(proc)));
    if (variant < 1 || variant > 6) {
        proc->stop = 1;
        CallSoReportError(proc, KT_ERROR_BAD_VARIANT);
        return;
    }
    proc->type = static_cast<uint32_t>(variant);
    proc->width = ReadNumber(proc);
    proc->height = ReadNumber(proc);
    proc->maxval = IsPbm(proc->type) ? 1 : ReadNumber(proc);
    ChooseDepth(proc);
    if (!HasUsableMaxval(proc)) proc->stop = 1;
}

}  // extern "C"
