// The C runtime's descriptors of Windows have no positioned read: a seekable descriptor is moved
// to the offset and read there. Only regular files count as seekable.
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include "layer/descriptor.h"

namespace kthost {
namespace {

unsigned ChunkSize(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<unsigned>(size); }

}  // namespace

int64_t SeekableOffset(int fd) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return _lseeki64(fd, 0, SEEK_CUR);
}

long ReadAtOffset(int fd, void *destination, std::size_t size, uint64_t offset) {
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    return _read(fd, destination, ChunkSize(size));
}

long ReadNext(int fd, void *destination, std::size_t size) { return _read(fd, destination, ChunkSize(size)); }

long WriteNext(int fd, const void *bytes, std::size_t size) { return _write(fd, bytes, ChunkSize(size)); }

}  // namespace kthost
