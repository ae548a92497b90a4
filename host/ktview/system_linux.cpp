/*
 * Answers questions about the process and its files on Linux, and does the file work that needs
 * more than one plain call. The functions keep no state of their own: they act on the process (its
 * descriptors, limits and file mode mask) or on the path or descriptor passed in. Failures come
 * back in two ways: SyncFile returns the errno value, while WriteAt returns false and leaves it in
 * errno. FreeDescriptors raises the limit first and then reads it back through DescriptorLimit.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "ktview/system.h"

#ifndef KTVIEW_LIBDIR_FROM_BINDIR
#define KTVIEW_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace ktview {

// Standard input is opened for writing only and the outputs for reading only, so using a filled
// number still fails, while no file opened later can land on 0, 1 or 2.
void OpenClosedStandardStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one, as the ones below it are open by now.
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

uint64_t DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return UINT64_MAX;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

uint64_t FreeDescriptors() {
    rlimit limit{};
    // The soft limit is raised for the whole process; if that fails, the count below goes by the
    // old one.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Those open include the ones ktview was started with, which it never closes.
    uint64_t open = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++open;
    }
    // With just the three standard streams open the listing shows 4 entries, so open is 3 and a
    // limit of 1024 leaves 1021; a listing that failed or was empty counts as 3.
    open = error || open == 0 ? 3 : open - 1;  // the listing's own descriptor is gone again
    const uint64_t most = DescriptorLimit();
    return most > open ? most - open : 0;
}

int SyncFile(int fd) {
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void SyncDirectory(const std::string &directory) {
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    SyncFile(fd);
    ::close(fd);
}

int ReserveSpace(int fd, uint64_t size) {
    // fallocate refuses a length of 0 with EINVAL.
    if (size == 0) return 0;
    while (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS) return kCannotReserve;
        if (errno != EINTR) return errno;
    }
    return 0;
}

bool WriteAt(int fd, const void *bytes, std::size_t size, uint64_t offset) {
    const auto *next = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t n = pwrite(fd, next, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing sets no errno, so one is supplied for the caller to report.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        next += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void ReadStandardInputAsBytes() {}

std::vector<std::string> FilterFolders() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::string folder = program.parent_path().string();
    const std::string installed = KTVIEW_LIBDIR_FROM_BINDIR;
    if (installed.empty() || installed == ".") return {folder};
    return {folder, folder + "/" + installed};
}

unsigned CoreCount() {
    cpu_set_t set;
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned NewFileMode() {
    // umask tells the mask only by replacing it, so the second call puts it back; a mask of 0022
    // gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool IdentifyFile(const std::string &path, FileId *id) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    *id = FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

bool IdentifyOpenFile(int fd, FileId *id) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *id = FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

int OpenInputFile(const std::string &path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }

bool KindOfInput(int fd, InputKind *kind) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    kind->directory = S_ISDIR(info.st_mode);
    kind->regular = S_ISREG(info.st_mode);
    kind->size = kind->regular ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

// _exit runs no exit handlers and flushes no stdio buffers, so a signal handler may call it.
void EndNow(int code) { _exit(code); }

}  // namespace ktview
