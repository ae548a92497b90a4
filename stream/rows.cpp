// Describing the image and delivering its rows.
#include "boundary/proc_data.h"
#include "boundary/routine_slots.h"
#include "pnm/samples.h"

using namespace ktpnm;

namespace {

uint32_t PixelKind(const ProcData *proc) {
    switch (proc->type) {
        case 1:
        case 4: return KT_PIXEL_KIND_BILEVEL_PBM;
        case 3:
        case 6: return KT_PIXEL_KIND_RGB;
        default: return proc->depth == 1 ? KT_PIXEL_KIND_BILEVEL_PGM : KT_PIXEL_KIND_GREY;
    }
}

uint32_t BitsPerPixel(const ProcData *proc) {
    bool colour = proc->type == 3 || proc->type == 6;
    return colour ? 3u * proc->depth : proc->depth;
}

}  // namespace

extern "C" {

KTPNM_API KtStatus KtStreamSection(LocalFile *localFile, ProcData *proc) {
    (void)localFile;
    ImageInfo info = {};
    info.size = sizeof info;
    info.pixelKind = PixelKind(proc);
    info.width = proc->width;
    info.height = proc->height;
    info.rowWidth = proc->width;
    info.planes = 1;
    info.bitsPerPixel = BitsPerPixel(proc);
    info.sections = 1;
    CallSoBeginSection(proc, KT_SECTION_KIND_IMAGE);
    CallSoSetImageInfo(proc, &info);
    return 0;
}

KTPNM_API KtStatus KtStreamRead(LocalFile *localFile, ProcData *proc) {
    (void)localFile;
    // Only an open instance holds a row buffer (a 0-byte one included). A host that reads after a
    // refused open or after the close gets -1, and nothing is read or written.
    if (proc->rowBufferHandle == nullptr) return -1;
    while (proc->save.row < proc->height) {
        // Whatever the row routine, a row read while the stop flag was set is never delivered.
        if (!ReadRow(proc) || proc->stop != 0) {
            // The partial row is not delivered and the row counter stays.
            CallSoReportError(proc, KT_ERROR_DATA_ENDED);
            return -1;
        }
        CallSoPutRow(proc, proc->rowBuffer);
        ++proc->save.row;
        if (CallSoNotify(proc, KT_NOTIFY_ROW_DONE) == KT_NOTIFY_STOP) return 0;
    }
    CallSoNotify(proc, KT_NOTIFY_END);
    return 0;
}

}  // extern "C"
