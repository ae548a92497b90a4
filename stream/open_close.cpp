// Opening a file by identifier and closing it again.
#include "stream/open_close.h"

#include <cstring>

#include "input/local_file.h"
#include "instance/instance.h"
#include "pnm/header.h"
#include "pnm/row_readers.h"
#include "pnm/variants.h"
#include "stream/save_restore.h"

namespace ktpnm {
namespace {

void FillFileInfo(FileInfo *info, const Variant &variant) {
    // Exactly 12 bytes: whatever the host keeps after the record stays as it was.
    info->format = KT_FILE_INFO_FORMAT;
    info->formatVersion = KT_FILE_INFO_VERSION;
    std::memcpy(info->typeName, variant.type->facts->typeName, sizeof info->typeName);
}

// The block holds the row, placed against the local file's buffer, and after it the sample scaler
// and the header fields they are made for (RowBlockTail).
Reason ObtainRowBuffer(ProcData *proc, uint64_t bytesPerRow) {
    const uint64_t blockBytes = RowBlockBytes(bytesPerRow);
    if (blockBytes > SIZE_MAX) return Reason::kNoRowBuffer;
    MemHandle handle = MemAlloc(kMemMovable, static_cast<std::size_t>(blockBytes));
    if (handle == nullptr) return Reason::kNoRowBuffer;
    proc->bytesPerRow = static_cast<uint32_t>(bytesPerRow);
    proc->rowBufferHandle = handle;
    proc->rowBuffer = PlaceRow(static_cast<uint8_t *>(MemLock(handle)), proc->localFile->buffer);
    return Reason::kNone;
}

}  // namespace

void ClearPrivateState(ProcData *proc) {
    // An instance cleared while open, by a new open or by the host, gives up the row buffer it holds.
    ReleaseRowBuffer(proc);
    std::memset(static_cast<void *>(proc), 0, kPrivateStateSize);
}

Reason OpenStream(LocalFile *localFile, uint32_t fileId, FileInfo *fileInfo, ProcData *proc) {
    const Reason identifier = ReasonOf(KtFileIdRefusal(fileId));
    if (identifier != Reason::kNone) return identifier;
    // What KtLocalUp hands back when memory runs out, and a record that is not there, are refused
    // before anything is touched.
    if (localFile == nullptr) return Reason::kNoLocalFileGiven;
    if (fileInfo == nullptr) return Reason::kNoFileInfo;
    ClearPrivateState(proc);
    ResetRowCounter(proc);
    proc->localFile = localFile;
    proc->fileId = static_cast<uint16_t>(fileId);
    // An end of data or a failed read met by an earlier open belongs to that open.
    LocalFileForgetEnd(localFile);

    const KtHeaderScan header = ReadHeader(proc);
    const KtRefusal refusal = KtOpenRefusal(&header, fileId);
    // Refusals of the row buffer's stage come after the record is filled.
    if (refusal.reason != KT_REASON_NONE && refusal.stage != KT_STAGE_ROW_BUFFER) return ReasonOf(refusal.reason);
    FillFileInfo(fileInfo, VariantOf(proc->type));
    if (refusal.reason != KT_REASON_NONE) return ReasonOf(refusal.reason);

    const Reason buffer = ObtainRowBuffer(proc, KtBytesPerRowOf(&header));
    if (buffer != Reason::kNone) return buffer;
    proc->sampleMask = static_cast<uint8_t>(KtOutputMaxOf(proc->depth));
    StoreRowBlockTail(proc);
    return Reason::kNone;
}

int32_t CloseStream(ProcData *proc) { return ReleaseRowBuffer(proc); }

void ReadHeaderIntoInstance(ProcData *proc) {
    ReadHeader(proc);
    if (StreamIsOpen(proc) && !HeaderFitsRowBlock(proc)) proc->stop = 1;
}

}  // namespace ktpnm
