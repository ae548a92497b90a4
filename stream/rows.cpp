// Describing the image and delivering its rows.
#include "stream/rows.h"

#include "input/local_file.h"
#include "instance/routine_slots.h"
#include "pnm/row_readers.h"
#include "pnm/variants.h"

namespace ktpnm {
namespace {

Reason DataErrorReason(const ProcData *proc) {
    return proc->localFile->readFailed != 0 ? Reason::kReadFailed : Reason::kDataEnded;
}

}  // namespace

void DescribeSection(const ProcData *proc) {
    const Variant &variant = VariantOf(proc->type);
    ImageInfo info = {};
    info.size = sizeof info;
    info.pixelKind = PixelKindFor(variant, proc->depth);
    info.width = proc->width;
    info.height = proc->height;
    info.rowWidth = proc->width;
    info.planes = 1;
    info.bitsPerPixel = ChannelsOf(variant) * proc->depth;
    info.sections = 1;
    CallSoBeginSection(proc, KT_SECTION_KIND_IMAGE);
    CallSoSetImageInfo(proc, &info);
}

Reason DeliverRows(ProcData *proc) {
    // Only an open instance holds a row buffer (a 0-byte one included). A host that reads after a
    // refused open or after the close gets -1, and nothing is read or written.
    if (proc->rowBufferHandle == nullptr) return Reason::kNotOpen;
    while (proc->save.row < proc->height) {
        // Whatever the row routine, a row read while the stop flag was set is never delivered.
        if (!ReadRow(proc) || proc->stop != 0) {
            // The partial row is not delivered and the row counter stays.
            CallSoReportError(proc, KT_ERROR_DATA_ENDED);
            return DataErrorReason(proc);
        }
        CallSoPutRow(proc, proc->rowBuffer);
        ++proc->save.row;
        if (CallSoNotify(proc, KT_NOTIFY_ROW_DONE) == KT_NOTIFY_STOP) return Reason::kNone;
    }
    CallSoNotify(proc, KT_NOTIFY_END);
    return Reason::kNone;
}

}  // namespace ktpnm
