/*
 * Repeats WriteNext until the whole buffer is out: a short write moves the pointer on, and a size
 * of 0 succeeds without a write.
 */
#include "layer/descriptor.h"

#include <cerrno>

namespace kthost {

bool WriteAll(int fd, const void *bytes, std::size_t size) {
    const auto *next = static_cast<const char *>(bytes);
    while (size > 0) {
        const long n = WriteNext(fd, next, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kthost
