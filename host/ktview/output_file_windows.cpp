// Writing outputs on Windows: a PNG goes to a temporary file beside its destination, is flushed to
// disk and only then moved over it, so a failed or interrupted conversion leaves no partial PNG.
// Windows files have no owner or mode bits to keep, and a symbolic link is replaced, not written
// through. A stream that must be read again cannot be copied aside here (no scratch file).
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

int OpenScratchFile() {
    errno = ENOSYS;
    return -1;
}

int CopyToScratchFile(int, const std::vector<uint8_t> &, uint64_t, int *error, bool *readFailed) {
    *readFailed = false;
    *error = ENOSYS;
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
