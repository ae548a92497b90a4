// The decoder's steps, exported for hosts that drive them directly.
#include "pnm/header.h"
#include "pnm/row_readers.h"
#include "pnm/variants.h"

using namespace ktpnm;

extern "C" {

KTPNM_API int16_t iGetFirstNonWS(ProcData *proc) { return FirstNonWhitespace(proc); }

KTPNM_API uint32_t dwGetInt(ProcData *proc) { return ReadNumber(proc); }

KTPNM_API void GetPbmHeader(ProcData *proc) { ReadHeader(proc); }

KTPNM_API uint32_t dwGetPixel(ProcData *proc) {
    return VariantOf(proc->type).readPixel(proc, SampleScaler(proc->maxval, proc->outputMax));
}

KTPNM_API uint32_t dwCalcBytesPerLine(ProcData *proc) {
    return static_cast<uint32_t>(KtBytesPerRow(ChannelsOf(VariantOf(proc->type)), proc->width, proc->depth));
}

}  // extern "C"
