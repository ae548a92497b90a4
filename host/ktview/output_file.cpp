// What writing outputs is on every platform: the temporary files named so far, and the
// parts of OutputFile that do not ask the system.
#include "ktview/temporary_files.h"

#include <atomic>
#include <cstddef>
#include <random>

#include "ktview/output_file.h"
#include "ktview/system.h"

namespace ktview {
namespace {

// One slot per job that can run at once, and a few more.
constexpr std::size_t kTemporarySlots = 4096 + 16;
std::atomic<const char *> gTemporaries[kTemporarySlots];

}  // namespace

bool RegisterTemporary(const char *name) {
    for (std::atomic<const char *> &slot : gTemporaries) {
        const char *empty = nullptr;
        if (slot.compare_exchange_strong(empty, name)) return true;
    }
    return false;
}

void UnregisterTemporary(const char *name) {
    for (std::atomic<const char *> &slot : gTemporaries) {
        const char *mine = name;
        if (slot.compare_exchange_strong(mine, nullptr)) return;
    }
}

void RemoveTemporaryFilesNow() {
    for (std::atomic<const char *> &slot : gTemporaries) {
        if (const char *name = slot.load()) RemoveFileNow(name);
    }
}

std::string RandomTemporaryName(const std::string &directory) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string name = directory + kTemporaryPrefix;
    for (int i = 0; i < 6; ++i) name += kLetters[device() % (sizeof kLetters - 1)];
    return name;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(const std::string &what, int error, std::string *message, const char *after) {
    *message = what + ": " + ErrorText(error) + after;
    discard();
    return false;
}

}  // namespace ktview
