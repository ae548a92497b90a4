#include "ktview/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ktview/paths.h"
#include "ktview/stop_signals.h"
#include "ktview/system.h"
#include "ktview/temporary_files.h"
#include "layer/descriptor.h"

namespace ktview {
namespace {

constexpr int kNameAttempts = 100;

bool MakeDirectories(const std::string &folder, int *error) {
    std::error_code failure;
    if (!MakeFolders(folder, &failure)) return *error = failure.value(), false;
    return true;
}

}  // namespace

std::string ErrorText(int error) {
    std::string text = std::strerror(error);
    if (error == EMFILE) {
        text += " (ktview may not open enough files at once: " + std::to_string(DescriptorLimit()) +
                "; ulimit -n raises the limit)";
    }
    return text;
}

int OpenScratchFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = directory + "/" + kTemporaryPrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    WholeStep step;  // named for a moment only, which a stop waits out
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.data());
    return fd;
}

void PendingDirectorySyncs::add(const std::string &directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    directories_.insert(directory);
}

void PendingDirectorySyncs::syncAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &directory : directories_) SyncDirectory(directory);
    directories_.clear();
}

OutputFile::Outcome OutputFile::open(const std::string &path, const std::string &folder, std::string *error) {
    path_ = path;
    if (path == "-") {
        toStdout_ = true;
        fd_ = STDOUT_FILENO;
        return Outcome::Ready;
    }
    int why = 0;
    if (!folder.empty() && !MakeDirectories(folder, &why)) {
        fail("cannot create the directory " + folder, why, error);
        return Outcome::Failed;
    }
    // What the path is, the system says: links such as /dev/stdout may lead through names (a
    // pipe's "pipe:[N]") that are no path at all.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device, pipe or socket cannot be replaced by renaming, and nothing partial stays
        // behind in it anyway.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            fail("cannot write " + path, errno, error);
            return Outcome::Failed;
        }
        inPlace_ = true;
        return Outcome::Ready;
    }
    std::error_code linkError;
    if (!ResolveLinks(path, &target_, &linkError)) {
        fail("cannot write " + path, linkError.value(), error);
        return Outcome::Failed;
    }
    directory_ = DirectoryOf(target_);
    if (stat(target_.c_str(), &info) == 0) {
        if (noClobber_) return Outcome::Skipped;
        if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            fail("cannot write " + path + ": it exists and may not be written", errno, error);
            return Outcome::Failed;
        }
        // The permission bits only: a PNG has no use for set-user-ID and the like.
        mode_ = info.st_mode & 0777;
        why = createTemporary();
        if (why == EACCES) {
            // A file the user may write in a directory they may not: the PNG is made elsewhere
            // and written into the file once complete.
            fd_ = OpenScratchFile();
            why = fd_ < 0 ? errno : 0;
            copyInto_ = true;
        }
        if (why != 0) {
            fail("cannot write " + path, why, error);
            return Outcome::Failed;
        }
        if (!copyInto_ && fchown(fd_, info.st_uid, info.st_gid) != 0 && info.st_uid != geteuid()) copyInto_ = true;
    } else if ((why = createTemporary()) != 0) {
        fail("cannot write " + path, why, error);
        return Outcome::Failed;
    }
    if (fchmod(fd_, mode_) != 0) {
        fail("cannot write " + path, errno, error);
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

int OutputFile::createTemporary() {
    // An unnamed file is linked in through /proc at the end, so it needs /proc.
    if (access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(directory_.empty() ? "." : directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_);
        if (fd_ >= 0) return 0;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    // No unnamed files here: a short name, known to the signal cleanup for as long as it lives,
    // and before it exists, so that no signal can leave it behind.
    WholeStep step;
    temporary_ = directory_ + kTemporaryPrefix + "XXXXXX";
    registered_ = RegisterTemporary(temporary_.c_str());
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ >= 0) return 0;
    const int failure = errno;
    if (registered_) UnregisterTemporary(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
    return failure;
}

// Gives the temporary file the destination's name: an unnamed one is linked straight to it where
// it does not exist, so that nothing named is ever left behind, even by SIGKILL; otherwise the
// temporary file is named, then renamed over the destination (or linked to it, which fails if it
// appeared, with no-clobber). A stop waits until it is done.
bool OutputFile::linkIntoPlace(std::string *error, bool *skipped) {
    WholeStep step;
    if (temporary_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return fail("cannot write " + path_, errno, error);
        if (noClobber_) return *skipped = true, false;
        for (int attempt = 0; temporary_.empty() && attempt < kNameAttempts; ++attempt) {
            std::string name = RandomTemporaryName(directory_);
            temporary_ = name;
            registered_ = RegisterTemporary(temporary_.c_str());
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            int failure = errno;
            if (registered_) UnregisterTemporary(temporary_.c_str());
            registered_ = false;
            temporary_.clear();
            if (failure != EEXIST) return fail("cannot write " + path_, failure, error);
        }
        if (temporary_.empty()) return fail("cannot write " + path_, EEXIST, error);
    }
    if (noClobber_) {
        if (link(temporary_.c_str(), target_.c_str()) != 0) {
            if (errno == EEXIST) return *skipped = true, false;
            return fail("cannot write " + path_, errno, error);
        }
        unlink(temporary_.c_str());
    } else if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        return fail("cannot write " + path_, errno, error);
    }
    if (registered_) UnregisterTemporary(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
    return true;
}

namespace {

// Copies bytes `begin` to `end` of one file to the same place in another. Returns 0 or an errno value.
int CopyRange(int from, int to, off_t begin, off_t end) {
    char buffer[64 * 1024];
    for (off_t at = begin; at < end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - at, sizeof buffer));
        ssize_t n = pread(from, buffer, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // the finished PNG is shorter than it was a moment ago
        for (ssize_t done = 0; done < n;) {
            ssize_t written = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), at + done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return written < 0 ? errno : ENOSPC;
            done += written;
        }
        at += n;
    }
    return 0;
}

// Makes room for the new content of `out` without touching the old: reserved where the file
// system can, otherwise by writing the part that lies past the old end first. Returns 0, or an
// errno value with the old content whole and its size as before.
int MakeRoom(int png, int out, off_t oldSize, off_t newSize) {
    int failure = ReserveSpace(out, static_cast<uint64_t>(newSize));
    if (failure == kCannotReserve) failure = newSize > oldSize ? CopyRange(png, out, oldSize, newSize) : 0;
    if (failure != 0) {
        // Gives back what was reserved or written past the old end.
        int ignored = ftruncate(out, oldSize);
        (void)ignored;
    }
    return failure;
}

// Waits for the advisory lock on the whole file, which every ktview copying into it takes.
int LockWhole(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

// Writes the finished PNG into the existing file, which so keeps its owner, mode and links. The
// file is shortened only once the PNG is in it, and its old content is overwritten only once the
// space for the new one is sure, so a full disk leaves it as it was. Another ktview copying into
// the same file waits for this one, and a stop waits for the copy to end.
bool OutputFile::copyIntoExisting(std::string *error) {
    int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out < 0) return fail("cannot write " + path_, errno, error);
    if (int failure = LockWhole(out); failure != 0) {
        ::close(out);
        return fail("cannot write " + path_, failure, error, " (it is left as it was)");
    }
    WholeStep step;
    struct stat png {
    }, old{};
    int failure = fstat(fd_, &png) != 0 || fstat(out, &old) != 0 ? errno : 0;
    if (failure == 0 && (failure = MakeRoom(fd_, out, old.st_size, png.st_size)) != 0) {
        ::close(out);
        return fail("cannot write " + path_, failure, error, " (it is left as it was)");
    }
    if (failure == 0) failure = CopyRange(fd_, out, 0, png.st_size);
    if (failure == 0 && png.st_size < old.st_size && ftruncate(out, png.st_size) != 0) failure = errno;
    if (failure == 0) failure = SyncFile(out);
    if (::close(out) != 0 && failure == 0) failure = errno;
    if (failure != 0) return fail("cannot write " + path_, failure, error);
    return true;
}

OutputFile::Outcome OutputFile::commit(std::string *error) {
    if (toStdout_) return Outcome::Ready;
    if (inPlace_) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            fail("cannot write " + path_, errno, error);
            return Outcome::Failed;
        }
        return Outcome::Ready;
    }
    if (int failure = SyncFile(fd_); failure != 0) {
        fail("cannot write " + path_, failure, error);
        return Outcome::Failed;
    }
    bool skipped = false;
    if (copyInto_ ? !copyIntoExisting(error) : !linkIntoPlace(error, &skipped)) {
        discard();
        return skipped ? Outcome::Skipped : Outcome::Failed;
    }
    // A file written into keeps its name; a new name must last too.
    if (!copyInto_) {
        if (syncs_ != nullptr) {
            syncs_->add(directory_);
        } else {
            SyncDirectory(directory_);
        }
    }
    discard();
    return Outcome::Ready;
}

void OutputFile::discard() {
    if (toStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    if (registered_) UnregisterTemporary(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
}

}  // namespace ktview
