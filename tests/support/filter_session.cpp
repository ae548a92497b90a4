/*
 * Runs one filter instance through the Kt entry points over an in-memory host file. The
 * constructor allocates the instance, then opens the local file and installs the recorder on it;
 * the stream calls need all three, and the destructor undoes them from the stream back to the
 * instance.
 */
#include "support/filter_session.h"

namespace kttest {

uint32_t IdentifierForVariant(int type) {
    // Test files of no variant are opened as PPM.
    const uint16_t id = KtFileIdOfVariant(type);
    return id != 0 ? id : KT_FILE_ID_PPM;
}

FilterSession::FilterSession(std::string data) : file(std::move(data)) {
    proc = KtAllocProc();
    // Here `local` stays null, which is what the destructor tests before taking it down.
    if (proc == nullptr) return;
    KtLocalUp(file.host(), &local, proc);
    so.install(proc);
}

FilterSession::~FilterSession() {
    if (isOpen) close();
    if (local != nullptr) {
        HostFile *host = nullptr;
        KtLocalDown(local, &host);
    }
    if (proc != nullptr) KtFreeProc(proc);
}

KtStatus FilterSession::open(uint32_t fileId) {
    KtStatus status = KtStreamOpen(local, fileId, 0, &info, proc);
    isOpen = status == 0;
    return status;
}

int32_t FilterSession::close() {
    isOpen = false;
    return KtStreamClose(nullptr, proc);
}

SaveData FilterSession::saved() {
    SaveData data{};
    KtStreamTell(nullptr, proc);
    KtGetData(&data, proc);
    return data;
}

KtStatus FilterSession::restore(const SaveData &point) {
    KtSetData(&point, proc);
    return KtStreamSeek(nullptr, proc);
}

KtStatus FilterSession::readAll(uint32_t fileId, int maxCalls) {
    KtStatus status = open(fileId);
    if (status != 0) return status;
    section();
    for (int i = 0; i < maxCalls; ++i) {
        // Counted afresh before each read, so that only an end notification raised by this very
        // call stops the loop.
        size_t endsBefore = so.countNotify(KT_NOTIFY_END);
        status = read();
        if (status != 0 || so.countNotify(KT_NOTIFY_END) > endsBefore) return status;
    }
    return status;
}

}  // namespace kttest
