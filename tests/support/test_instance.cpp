/*
 * Starts a filter instance on the scripted file and the recorder, then drives it from open to the
 * end notice for tests that want the whole image.
 */
#include "support/test_instance.h"

namespace kttest {

uint32_t IdentifierForVariant(int type) {
    // Test files of no variant are opened as PPM.
    const uint16_t id = KtFileIdOfVariant(type);
    return id != 0 ? id : KT_FILE_ID_PPM;
}

TestInstance::TestInstance(std::string data)
    : file(std::move(data)), calls(LinkedEntryPoints(), tracer, kthost::FilterInstance::StreamLocalFile::None) {
    calls.start(file.host(), so);
    proc = calls.proc();
    local = calls.local();
}

KtStatus TestInstance::readAll(uint32_t fileId, int maxCalls) {
    KtStatus status = open(fileId);
    if (status != 0) return status;
    section();
    for (int i = 0; i < maxCalls; ++i) {
        // Compares with the count before this read, so end notices from an earlier run do not stop
        // the loop.
        size_t endsBefore = so.countNotify(KT_NOTIFY_END);
        status = read();
        if (status != 0 || so.countNotify(KT_NOTIFY_END) > endsBefore) return status;
    }
    return status;
}

}  // namespace kttest
