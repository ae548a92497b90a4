#include "ktview/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace ktview {
namespace {

// One slot per job that can run at once, and a few more.
constexpr std::size_t kTemporarySlots = 4096 + 16;
std::atomic<const char *> gTemporaries[kTemporarySlots];

constexpr int kMostLinksFollowed = 40;
constexpr char kTemporaryPrefix[] = ".ktview-";
constexpr int kNameAttempts = 100;

bool Register(const char *name) {
    for (std::atomic<const char *> &slot : gTemporaries) {
        const char *empty = nullptr;
        if (slot.compare_exchange_strong(empty, name)) return true;
    }
    return false;
}

void Unregister(const char *name) {
    for (std::atomic<const char *> &slot : gTemporaries) {
        const char *mine = name;
        if (slot.compare_exchange_strong(mine, nullptr)) return;
    }
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from `path` to the file they end at, which need not exist.
bool ResolveLinks(const std::string &path, std::string *target, int *error) {
    std::string current = path;
    for (int i = 0; i < kMostLinksFollowed; ++i) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = current;
            return true;
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return *error = errno, false;
        std::string next(link.data(), static_cast<std::size_t>(n));
        current = next.front() == '/' ? next : DirectoryOf(current) + next;
    }
    *error = ELOOP;
    return false;
}

bool MakeDirectories(const std::string &folder, int *error) {
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        std::string part = folder.substr(0, end);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return *error = errno, false;
        if (end == std::string::npos) break;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return *error = errno, false;
    if (!S_ISDIR(info.st_mode)) return *error = ENOTDIR, false;
    return true;
}

std::string RandomName(const std::string &directory) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string name = directory + kTemporaryPrefix;
    for (int i = 0; i < 6; ++i) name += kLetters[device() % (sizeof kLetters - 1)];
    return name;
}

bool WriteAll(int fd, const void *data, std::size_t size) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename or link in `directory` last through a crash; a failure here loses nothing
// that the file's own flush did not already keep.
void SyncDirectory(const std::string &directory) {
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

}  // namespace

void RemoveTemporaryFilesNow() {
    for (std::atomic<const char *> &slot : gTemporaries) {
        if (const char *name = slot.load()) unlink(name);
    }
}

int OpenScratchFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = directory + "/" + kTemporaryPrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.data());
    return fd;
}

int CopyToScratchFile(int from, const std::vector<uint8_t> &head, uint64_t limit, int *error, bool *readFailed) {
    *readFailed = false;
    const int scratch = OpenScratchFile();
    if (scratch < 0) return *error = errno, -1;
    auto fail = [&](int why) {
        ::close(scratch);
        *error = why;
        return -1;
    };
    if (!WriteAll(scratch, head.data(), head.size())) return fail(errno);
    uint64_t total = head.size();
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        ssize_t n = ::read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *readFailed = true;
            return fail(errno);
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total >= limit) return fail(EFBIG);
        if (!WriteAll(scratch, chunk.data(), static_cast<std::size_t>(n))) return fail(errno);
    }
    if (lseek(scratch, 0, SEEK_SET) != 0) return fail(errno);
    return scratch;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(const std::string &what, int error, std::string *message) {
    *message = what + ": " + std::strerror(error);
    discard();
    return false;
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
    if (!ResolveLinks(path, &target_, &why)) {
        fail("cannot write " + path, why, error);
        return Outcome::Failed;
    }
    directory_ = DirectoryOf(target_);
    struct stat info {};
    if (stat(target_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            // A device, pipe or socket (such as /dev/stdout) cannot be replaced by renaming, and
            // nothing partial stays behind in it anyway.
            fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) {
                fail("cannot write " + path, errno, error);
                return Outcome::Failed;
            }
            inPlace_ = true;
            return Outcome::Ready;
        }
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
    // No unnamed files here: a short name, known to the signal cleanup for as long as it lives.
    int failure = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && failure == EEXIST; ++attempt) {
        // Known before it exists, so that no signal can leave it behind.
        temporary_ = RandomName(directory_);
        registered_ = Register(temporary_.c_str());
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
        if (fd_ >= 0) return 0;
        failure = errno;
        if (registered_) Unregister(temporary_.c_str());
        registered_ = false;
        temporary_.clear();
    }
    return failure;
}

// Gives the temporary file the destination's name: linked in when it has none, then renamed
// over the destination (or linked to it, which fails if it appeared, with no-clobber).
bool OutputFile::linkIntoPlace(std::string *error, bool *skipped) {
    if (temporary_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (noClobber_) {
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
            if (errno == EEXIST) return *skipped = true, false;
            return fail("cannot write " + path_, errno, error);
        }
        for (int attempt = 0; temporary_.empty() && attempt < kNameAttempts; ++attempt) {
            std::string name = RandomName(directory_);
            temporary_ = name;
            registered_ = Register(temporary_.c_str());
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            int failure = errno;
            if (registered_) Unregister(temporary_.c_str());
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
    if (registered_) Unregister(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
    return true;
}

// Writes the finished PNG into the existing file, which so keeps its owner, mode and links.
bool OutputFile::copyIntoExisting(std::string *error) {
    int out = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (out < 0) return fail("cannot write " + path_, errno, error);
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(out, buffer, static_cast<std::size_t>(n)))) {
            int failure = errno;
            ::close(out);
            return fail("cannot write " + path_, failure, error);
        }
        if (n == 0) break;
        at += n;
    }
    int failure = fsync(out) != 0 ? errno : 0;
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
    if (fsync(fd_) != 0) {
        fail("cannot write " + path_, errno, error);
        return Outcome::Failed;
    }
    bool skipped = false;
    if (copyInto_ ? !copyIntoExisting(error) : !linkIntoPlace(error, &skipped)) {
        discard();
        return skipped ? Outcome::Skipped : Outcome::Failed;
    }
    SyncDirectory(directory_);
    discard();
    return Outcome::Ready;
}

void OutputFile::discard() {
    if (toStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    if (registered_) Unregister(temporary_.c_str());
    registered_ = false;
    temporary_.clear();
}

}  // namespace ktview
