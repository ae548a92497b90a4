#include "pnm/header.h"

#include "instance/routine_slots.h"
#include "pnm/variants.h"

namespace ktpnm {
namespace {

bool EndsComment(int16_t c) { return c == kEndOfData || IsLineEnd(c); }

void SkipComment(ProcData *proc) {
    while (!EndsComment(FetchByte(proc))) {}
}

Reason Refuse(ProcData *proc, Reason reason) {
    proc->stop = 1;
    return reason;
}

// One number of the header; the read that first sets the stop flag names the reason in `ended`.
uint32_t ReadField(ProcData *proc, Reason &ended) {
    const uint32_t value = ReadNumber(proc);
    if (proc->stop != 0 && ended == Reason::kNone) {
        ended = proc->localFile->readFailed != 0 ? Reason::kHeaderReadFailed : Reason::kHeaderEnded;
    }
    return value;
}

}  // namespace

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

Reason ReadHeader(ProcData *proc) {
    const int16_t c = FirstNonWhitespace(proc);
    if (c != 'P' && c != 'p') return Refuse(proc, Reason::kNotNetpbm);
    Reason ended = Reason::kNone;
    // The variant number is taken as 16 bits, sign and all.
    const auto number = static_cast<int16_t>(static_cast<uint16_t>(ReadField(proc, ended)));
    if (number < 0 || !IsVariantNumber(static_cast<uint32_t>(number))) {
        proc->stop = 1;
        CallSoReportError(proc, KT_ERROR_BAD_VARIANT);
        return Reason::kBadVariant;
    }
    const Variant &variant = VariantOf(static_cast<uint32_t>(number));
    proc->type = variant.number;
    proc->width = ReadField(proc, ended);
    proc->height = ReadField(proc, ended);
    proc->maxval = HasMaxval(variant) ? ReadField(proc, ended) : 1;
    proc->depth = DepthFor(variant, proc->maxval);
    proc->outputMax = KtOutputMaxOf(proc->depth);
    if (ended != Reason::kNone) return ended;
    const Reason maxval = ReasonOf(KtMaxvalRefusal(number, proc->maxval));
    if (maxval != Reason::kNone) return Refuse(proc, maxval);
    return Reason::kNone;
}

}  // namespace ktpnm
