// What writing outputs is on every platform: the temporary files named so far, and the
// parts of OutputFile that do not ask the system.
#include "ktview/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>

#include "ktview/output_file.h"
#include "ktview/stop_signals.h"

namespace ktview {
namespace {

// One slot per job that can run at once, and a few more.
constexpr std::size_t kTemporarySlots = 4096 + 16;
std::atomic<const char *> gTemporaries[kTemporarySlots];

// The whole steps under way, and whether a stop has begun. Atomics alone, in sequential order, so
// that a handler may use them too: a step either sees the stop and never begins, or is counted
// before the stop looks.
std::atomic<unsigned> gWholeSteps{0};
std::atomic<bool> gStopping{false};

void SleepAWhile() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The output folders ktview has made, in the order it made them, for a stop to remove those it left
// empty. Their names live as long as the process.
constexpr std::size_t kFolderSlots = 4096;
std::atomic<const char *> gMadeFolders[kFolderSlots];

void RememberMadeFolder(const std::string &folder) {
    const char *name = strdup(folder.c_str());
    if (name == nullptr) return;
    for (std::atomic<const char *> &slot : gMadeFolders) {
        const char *empty = nullptr;
        if (slot.compare_exchange_strong(empty, name)) return;
    }
}

// Removes the folders ktview made that are empty now, the deepest first. A folder made by another
// job may have been remembered before its parent: passes go on while they remove any.
void RemoveMadeFoldersNow() {
    for (bool removed = true; removed;) {
        removed = false;
        for (std::size_t i = kFolderSlots; i-- > 0;) {
            const char *name = gMadeFolders[i].load();
            if (name != nullptr && rmdir(name) == 0) {
                gMadeFolders[i].store(nullptr);
                removed = true;
            }
        }
    }
}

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

void BeginWholeStep() {
    ++gWholeSteps;
    if (!gStopping) return;
    --gWholeSteps;
    for (;;) SleepAWhile();  // the stop ends the process
}

void EndWholeStep() { --gWholeSteps; }

void StopAndRemoveTemporaryFiles() {
    gStopping = true;
    while (gWholeSteps != 0) SleepAWhile();
    for (std::atomic<const char *> &slot : gTemporaries) {
        if (const char *name = slot.load()) unlink(name);
    }
    RemoveMadeFoldersNow();
}

bool MakeFolders(const std::string &folder, std::error_code *error) {
    // No folder is made once a stop has removed those it knows.
    WholeStep step;
    namespace fs = std::filesystem;
    const fs::path whole(folder);
    fs::path made;
    for (auto part = whole.begin(); part != whole.end(); ++part) {
        made /= *part;
        if (part->empty() || made.filename().empty()) continue;
        if (fs::create_directory(made, *error)) {
            RememberMadeFolder(made.string());
        } else if (*error && !(*error == std::errc::file_exists && std::next(part) != whole.end())) {
            return false;  // a file in the way of a later folder: the next one says so (ENOTDIR)
        }
    }
    return true;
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
