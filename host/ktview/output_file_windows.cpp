// Writing outputs on Windows: a PNG goes to a temporary file beside its destination, is flushed to
// disk and only then moved over it, so a failed or interrupted conversion leaves no partial PNG.
// The temporary file is marked to be deleted when its last handle closes until it is kept, so that
// it goes with the process however that ends. Windows files have no owner or mode bits to keep,
// and a symbolic link is replaced, not written through. A stream that must be read again is copied
// to a scratch file in the temporary folder.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ktview/output_file.h"
#include "ktview/paths.h"
#include "ktview/stop_signals.h"
#include "ktview/system.h"
#include "ktview/temporary_files.h"

namespace ktview {
namespace {

constexpr int kNameAttempts = 100;

bool Exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The system's words for a Windows error code.
std::string SystemErrorText(DWORD error) {
    char *text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string words = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words.empty() ? "Windows error " + std::to_string(error) : words;
}

// Whether the file goes when its last handle closes.
bool SetDeletedOnClose(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

std::string ErrorText(int error) { return std::strerror(error); }

// Windows has no unnamed files: a scratch file has a short name in the temporary folder and is
// opened to be deleted when it is closed, which the system does however the process ends.
int OpenScratchFile() {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = RandomTemporaryName(folder);
        HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD why = GetLastError();
            if (why == ERROR_FILE_EXISTS) continue;
            errno = why == ERROR_ACCESS_DENIED    ? EACCES
                    : why == ERROR_DISK_FULL      ? ENOSPC
                    : why == ERROR_PATH_NOT_FOUND ? ENOENT
                                                  : EIO;
            return -1;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (fd < 0) CloseHandle(file);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// A name moved into a directory on Windows lasts once the file's own data does: nothing to flush.
void PendingDirectorySyncs::add(const std::string &) {}
void PendingDirectorySyncs::syncAll() {}

OutputFile::Outcome OutputFile::open(const std::string &path, const std::string &folder, std::string *error) {
    path_ = path;
    if (path == "-") {
        toStdout_ = true;
        fd_ = 1;
        _setmode(fd_, _O_BINARY);
        return Outcome::Ready;
    }
    if (!folder.empty()) {
        std::error_code made;
        if (!MakeFolders(folder, &made)) {
            *error = "cannot create the directory " + folder + ": " + made.message();
            return Outcome::Failed;
        }
    }
    if (noClobber_ && Exists(path)) return Outcome::Skipped;
    target_ = path;
    directory_ = DirectoryOf(path);
    if (int why = createTemporary(); why != 0) {
        *error = "cannot write " + path + ": " + SystemErrorText(static_cast<DWORD>(why));
        discard();
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

// Returns 0, or the Windows error code of the failure.
int OutputFile::createTemporary() {
    // Made, marked and known to the cleanup before a stop may look.
    WholeStep step;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = RandomTemporaryName(directory_);
        // Shared for deletion, so that the cleanup of a stop may delete it by name too.
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD failure = GetLastError();
            if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) continue;
            return static_cast<int>(failure);
        }
        DWORD failure = SetDeletedOnClose(file, true) ? 0 : GetLastError();
        if (failure == 0) {
            fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
            if (fd_ < 0) failure = ERROR_TOO_MANY_OPEN_FILES;
        }
        if (failure != 0) {
            CloseHandle(file);
            DeleteFileA(name.c_str());
            return static_cast<int>(failure);
        }
        temporary_ = std::move(name);
        registered_ = RegisterTemporary(temporary_.c_str());
        return 0;
    }
    return ERROR_FILE_EXISTS;
}

OutputFile::Outcome OutputFile::commit(std::string *error) {
    if (toStdout_) return Outcome::Ready;
    if (int why = SyncFile(fd_); why != 0) {
        fail("cannot write " + path_, why, error);
        return Outcome::Failed;
    }
    // Kept from here on, and moved into place at once: a stop waits until it is done. With
    // no-clobber the move replaces nothing, so the system refuses when a file has appeared.
    WholeStep step;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (noClobber_ ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!SetDeletedOnClose(file, false) || !MoveFileExA(temporary_.c_str(), target_.c_str(), flags)) {
        const DWORD failure = GetLastError();
        discard();
        if (noClobber_ && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)) return Outcome::Skipped;
        *error = "cannot write " + path_ + ": " + SystemErrorText(failure);
        return Outcome::Failed;
    }
    if (registered_) UnregisterTemporary(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
    _close(fd_);
    fd_ = -1;
    return Outcome::Ready;
}

void OutputFile::discard() {
    if (fd_ >= 0 && !toStdout_) _close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    _unlink(temporary_.c_str());
    if (registered_) UnregisterTemporary(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
}

}  // namespace ktview
