// Describing the image and delivering its rows.
#include "stream/rows.h"

#include "input/local_file.h"
#include "instance/routine_slots.h"
#include "pnm/row_readers.h"
#include "pnm/variants.h"
#include "stream/open_close.h"

namespace ktpnm {
namespace {

Reason DataErrorReason(const ProcData *proc) {
    return proc->localFile->readFailed != 0 ? Reason::kReadFailed : Reason::kDataEnded;
}

// A data error: the stop flag is set, and stays set until the next open, and the host hears code 2.
// The reason is named before the report, since the host may close or clear the instance from inside
// it; after the report nothing of the instance is read.
Reason FailRead(ProcData *proc, Reason reason) {
    proc->stop = 1;
    CallSoReportError(proc, KT_ERROR_DATA_ENDED);
    return reason;
}

// Whether the row just read may be delivered. Whatever the row routine, a row whose pixels were read
// while the stop flag was set is not; a row of no pixels reads nothing and is delivered.
bool RowIsWhole(const ProcData *proc, bool read) { return read && (proc->stop == 0 || proc->width == 0); }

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
    // A host that reads after a refused open or after the close gets -1, and nothing is read or
    // written.
    if (!StreamIsOpen(proc)) return Reason::kNotOpen;
    for (;;) {
        // The exported header step may have read another header into the instance, between the
        // reads or from inside a routine: its rows would not fit the row buffer, so none is read.
        // Such a header always comes with the stop flag set (ReadHeaderIntoInstance), so the fields
        // are compared only once it is.
        if (proc->stop != 0 && !HeaderFitsRowBlock(proc)) return FailRead(proc, Reason::kHeaderChanged);
        if (proc->save.row >= proc->height) break;
        // The partial row is not delivered and the row counter stays.
        if (!RowIsWhole(proc, ReadRow(proc))) return FailRead(proc, DataErrorReason(proc));
        // A host may close the stream, or clear the instance, or open it again and be refused, from
        // inside either routine: the row buffer is gone then, and the read ends without touching it.
        CallSoPutRow(proc, proc->rowBuffer);
        if (!StreamIsOpen(proc)) return Reason::kClosedInCallback;
        ++proc->save.row;
        const int16_t answer = CallSoNotify(proc, KT_NOTIFY_ROW_DONE);
        if (!StreamIsOpen(proc)) return Reason::kClosedInCallback;
        if (answer == KT_NOTIFY_STOP) return Reason::kNone;
    }
    CallSoNotify(proc, KT_NOTIFY_END);
    return Reason::kNone;
}

}  // namespace ktpnm
