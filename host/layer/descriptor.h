// Reading and writing file descriptors through the platform's calls. Each read or write returns the
// bytes it moved, or -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kthost {

// The descriptor's offset when it is a file that can be read at any offset; -1 for a pipe, a
// socket or a terminal.
int64_t SeekableOffset(int fd);

// Up to `size` bytes at `offset` of a seekable descriptor.
long ReadAtOffset(int fd, void *destination, std::size_t size, uint64_t offset);

// Up to `size` bytes from where the descriptor stands.
long ReadNext(int fd, void *destination, std::size_t size);

// Up to `size` bytes written where the descriptor stands.
long WriteNext(int fd, const void *bytes, std::size_t size);

// Writes all `size` bytes, again after an interrupted write; false, with errno set, once a write fails
// or writes nothing (EIO).
bool WriteAll(int fd, const void *bytes, std::size_t size);

}  // namespace kthost
