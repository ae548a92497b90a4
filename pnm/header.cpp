#include "pnm/header.h"

#include "instance/routine_slots.h"
#include "pnm/variants.h"

namespace ktpnm {
namespace {

bool EndsComment(int16_t c) { return c == kEndOfData || IsLineEnd(c); }

void SkipComment(ProcData *proc) {
    while (!EndsComment(FetchByte(proc))) {}
}

// One number of the header; the read that first sets the stop flag names the stop in `scan`.
uint32_t ReadField(ProcData *proc, KtHeaderScan &scan) {
    const uint32_t value = ReadNumber(proc);
    if (proc->stop != 0 && scan.stop == KT_HEADER_WHOLE) {
        scan.stop = proc->localFile->readFailed != 0 ? KT_HEADER_READ_FAILED : KT_HEADER_DATA_ENDED;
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

KtHeaderScan ReadHeader(ProcData *proc) {
    KtHeaderScan scan{KT_HEADER_WHOLE, 0, 0, 0, 0};
    const int16_t c = FirstNonWhitespace(proc);
    if (c != 'P' && c != 'p') {
        scan.stop = KT_HEADER_NO_P;
        proc->stop = 1;
        return scan;
    }
    // The variant number is taken as 16 bits, sign and all.
    const auto number = static_cast<int16_t>(static_cast<uint16_t>(ReadField(proc, scan)));
    if (number < 0 || !IsVariantNumber(static_cast<uint32_t>(number))) {
        scan.stop = KT_HEADER_NO_VARIANT;
        proc->stop = 1;
        CallSoReportError(proc, KT_ERROR_BAD_VARIANT);
        return scan;
    }
    const Variant &variant = VariantOf(static_cast<uint32_t>(number));
    scan.variant = number;
    proc->type = variant.number;
    proc->width = scan.width = ReadField(proc, scan);
    proc->height = scan.height = ReadField(proc, scan);
    proc->maxval = scan.maxval = HasMaxval(variant) ? ReadField(proc, scan) : 1;
    proc->depth = DepthFor(variant, proc->maxval);
    proc->outputMax = KtOutputMaxOf(proc->depth);
    if (KtHeaderRefusal(&scan) != KT_REASON_NONE) proc->stop = 1;
    return scan;
}

}  // namespace ktpnm
