// The decoder's steps, exported for hosts that drive them directly. On a null instance each answers
// as on an instance that holds no local file: the end of the data, and nothing called.
#include "pnm/header.h"
#include "pnm/row_readers.h"
#include "pnm/variants.h"
#include "stream/open_close.h"

using namespace ktpnm;

extern "C" {

KTPNM_API int16_t iGetFirstNonWS(ProcData *proc) {
    if (proc == nullptr) return kEndOfData;
    return FirstNonWhitespace(proc);
}

KTPNM_API uint32_t dwGetInt(ProcData *proc) {
    if (proc == nullptr) return 0;
    return ReadNumber(proc);
}

KTPNM_API void GetPbmHeader(ProcData *proc) {
    if (proc != nullptr) ReadHeaderIntoInstance(proc);
}

KTPNM_API uint32_t dwGetPixel(ProcData *proc) {
    if (proc == nullptr) return 0;
    return VariantOf(proc->type).readPixel(proc, SampleScaler(proc->maxval, proc->outputMax));
}

KTPNM_API uint32_t dwCalcBytesPerLine(ProcData *proc) {
    if (proc == nullptr) return 0;
    return static_cast<uint32_t>(KtBytesPerRow(ChannelsOf(VariantOf(proc->type)), proc->width, proc->depth));
}

}  // extern "C"
