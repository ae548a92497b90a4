// Opening a file by identifier and closing it again.
#include <cstring>

#include "boundary/proc_data.h"
#include "input/local_file.h"
#include "pnm/samples.h"
#include "stream/file_types.h"

using namespace ktpnm;

namespace {

constexpr uint32_t kFileInfoFormat = 4;
constexpr uint32_t kFileInfoVersion = 0x00030100;

// The row counter of the restart record is 16 bits wide.
constexpr uint32_t kTallestImage = KT_MAX_HEIGHT;

void FillFileInfo(FileInfo *info, const FileType &fileType) {
    // Exactly 12 bytes: whatever the host keeps after the record stays as it was.
    info->format = kFileInfoFormat;
    info->formatVersion = kFileInfoVersion;
    std::memcpy(info->typeName, fileType.name, sizeof info->typeName);
}

bool ObtainRowBuffer(ProcData *proc, uint64_t bytesPerRow) {
    if (bytesPerRow > UINT32_MAX) return false;
    MemHandle handle = MemAlloc(kMemMovable, static_cast<std::size_t>(bytesPerRow));
    if (handle == nullptr) return false;
    proc->bytesPerRow = static_cast<uint32_t>(bytesPerRow);
    proc->rowBufferHandle = handle;
    proc->rowBuffer = static_cast<uint8_t *>(MemLock(handle));
    return true;
}

}  // namespace

extern "C" {

KTPNM_API int32_t InitProcData(ProcData *proc) {
    std::memset(static_cast<void *>(proc), 0, kPrivateStateSize);
    return 0;
}

KTPNM_API KtStatus KtStreamOpen(LocalFile *localFile, uint32_t fileId, uint32_t reserved,
                                FileInfo *fileInfo, ProcData *proc) {
    (void)reserved;
    const auto id = static_cast<uint16_t>(fileId);
    if (FileTypeForIdentifier(id) == nullptr) return -1;
    InitProcData(proc);
    InitSaveData(proc);
    proc->localFile = localFile;
    proc->fileId = id;
    // An end of data or a failed read met by an earlier open belongs to that open.
    LocalFileForgetEnd(localFile);

    GetPbmHeader(proc);
    if (proc->stop != 0) return -1;
    const FileType *fileType = FileTypeForVariant(proc->type);
    if (fileType == nullptr || fileType->identifier != id) return -1;
    if (proc->height > kTallestImage) return -1;
    FillFileInfo(fileInfo, *fileType);

    if (!ObtainRowBuffer(proc, BytesPerRow(proc->type, proc->width, proc->depth))) return -1;
    proc->sampleMask = static_cast<uint8_t>(255u >> (8 - proc->depth));
    return 0;
}

KTPNM_API int32_t KtStreamClose(LocalFile *localFile, ProcData *proc) {
    (void)localFile;
    MemHandle handle = proc->rowBufferHandle;
    proc->rowBufferHandle = nullptr;
    proc->rowBuffer = nullptr;
    if (handle == nullptr) return 1;
    MemUnlock(handle);
    return MemFree(handle);
}

}  // extern "C"
