// Writing outputs on Windows: a PNG goes to a temporary file beside its destination, is flushed to
// disk and only then moved over it, so a failed or interrupted conversion leaves no partial PNG.
// Windows files have no owner or mode bits to keep, and a symbolic link is replaced, not written
// through. A stream that must be read again is copied to a scratch file in the temporary folder.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ktview/output_file.h"
#include "ktview/paths.h"
#include "ktview/system.h"
#include "ktview/temporary_files.h"

namespace ktview {
namespace {

constexpr int kNameAttempts = 100;

bool Exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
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
        fail("cannot write " + path, why, error);
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

int OutputFile::createTemporary() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = RandomTemporaryName(directory_);
        fd_ = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            registered_ = RegisterTemporary(temporary_.c_str());
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

OutputFile::Outcome OutputFile::commit(std::string *error) {
    if (toStdout_) return Outcome::Ready;
    if (int why = SyncFile(fd_); why != 0) {
        fail("cannot write " + path_, why, error);
        return Outcome::Failed;
    }
    _close(fd_);
    fd_ = -1;
    if (noClobber_ && Exists(target_)) {
        discard();
        return Outcome::Skipped;
    }
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("cannot write " + path_, EACCES, error);
        return Outcome::Failed;
    }
    if (registered_) UnregisterTemporary(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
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
