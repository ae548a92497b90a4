/*
 * Reads and writes descriptors through POSIX calls, with pread at an offset so that the
 * descriptor's own position stays where it was.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "layer/descriptor.h"

namespace kthost {

int64_t SeekableOffset(int fd) {
    struct stat info {};
    off_t here = lseek(fd, 0, SEEK_CUR);
    // lseek can succeed on some character devices, so the file type is checked as well as the
    // offset.
    bool seekable = here >= 0 && fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode) &&
                    !S_ISCHR(info.st_mode);
    return seekable ? static_cast<int64_t>(here) : -1;
}

long ReadAtOffset(int fd, void *destination, std::size_t size, uint64_t offset) {
    return static_cast<long>(pread(fd, destination, size, static_cast<off_t>(offset)));
}

long ReadNext(int fd, void *destination, std::size_t size) { return static_cast<long>(::read(fd, destination, size)); }

long WriteNext(int fd, const void *bytes, std::size_t size) { return static_cast<long>(::write(fd, bytes, size)); }

}  // namespace kthost
