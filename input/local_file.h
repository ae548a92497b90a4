// The local file: a 2048-byte buffer over the host's file.
//
// Invariant between fetches:
//   while count > 0,  next == buffer + fill - count
//   while count >= 0, the file position of the next byte is base + fill - count
//   0 <= fill <= 2048, count <= fill, and count >= kLowestCount (it never wraps)
//   endMet != 0 exactly when the last refill delivered nothing (and no seek came after it)
// A negative count means the buffer is exhausted; the next fetch refills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ktpnm.h"
#include "platform/memory.h"

struct LocalFile {
    int16_t count;       // unread bytes left in the buffer
    uint8_t readFailed;  // the last refill failed: the host read failed, or the host was not put back
    uint8_t endMet;      // the last refill delivered nothing: a fetch met the end of data
    uint32_t fill;       // bytes the last read delivered
    uint32_t base;       // file position of buffer[0]
    uint8_t buffer[KT_LOCAL_BUFFER_SIZE];
    uint8_t *next;
    HostFile *hostFile;
    ktpnm::MemHandle ownHandle;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// The two refill flags sit in what was the padding before fill; the layout is what hosts know.
static_assert(offsetof(LocalFile, count) == 0);
static_assert(offsetof(LocalFile, readFailed) == 2);
static_assert(offsetof(LocalFile, endMet) == 3);
static_assert(offsetof(LocalFile, fill) == 4);
static_assert(offsetof(LocalFile, base) == 8);
static_assert(offsetof(LocalFile, buffer) == 12);
static_assert(offsetof(LocalFile, next) == 2060);
static_assert(offsetof(LocalFile, hostFile) == 2064);
static_assert(offsetof(LocalFile, ownHandle) == 2068);
static_assert(sizeof(LocalFile) == 2072);
#endif

namespace ktpnm {

// Fetches past the end of data lower count one by one down to this value and no further.
constexpr int16_t kLowestCount = INT16_MIN + 1;

constexpr int16_t kEndOfData = -1;

// A zero-filled local file over `hostFile` that records its own handle; null when the memory
// cannot be obtained.
LocalFile *CreateLocalFile(HostFile *hostFile);

// Releases a local file made by CreateLocalFile and returns its host file; null for null.
HostFile *ReleaseLocalFile(LocalFile *local);

// Refills the buffer from the host; returns the first new byte (0 to 255) or kEndOfData. Sets
// *stop when the host's read failed, or the host stood elsewhere and could not be put back (which
// counts as a failed read), since only a true end of data may end a number, and when
// data comes after a fetch met the end, since that data may continue a number the end already
// closed: bytes around a failed or empty read never make a row.
int16_t LocalFileRefill(LocalFile *local, uint32_t *stop);

// The byte fetch: 0 to 255, or kEndOfData. `stop` is the caller's sticky stop flag, which
// only the refill touches.
inline int16_t LocalFileFetch(LocalFile *local, uint32_t *stop) {
    if (--local->count < 0) return LocalFileRefill(local, stop);
    return *local->next++;
}

// What LocalFileRefillAhead returns when it has refilled the buffer and fetched nothing.
constexpr int16_t kRefilledAhead = -2;

// Whether the buffer is exhausted exactly: the next fetch refills it, and nothing has met an end.
inline bool LocalFileExhausted(const LocalFile *local) { return local->count == 0; }

// On an exhausted buffer (LocalFileExhausted), makes the refill of the next fetch ahead of that
// fetch, so that a reader can take the new buffer whole. When the refill brings data and sets no
// stop, the new bytes are left unfetched and this returns kRefilledAhead: the same host calls as the
// fetch, and after the fetch of the first byte the same state. Otherwise the fetch is made, and
// this returns what it returns: kEndOfData, or a byte with the stop flag set.
int16_t LocalFileRefillAhead(LocalFile *local, uint32_t *stop);

// What LocalFileTake returns: kAllTaken once every byte is taken; otherwise what the fetch that met
// the end of data or set the stop flag returned (kEndOfData, or a byte with the stop flag set), and
// the bytes not taken, that fetch's byte among them.
constexpr int16_t kAllTaken = 256;
struct LocalFileTaken {
    int16_t last;
    uint32_t left;
};

// Takes the next `bytes` bytes of the file into `out` as that many fetches would: whole runs of the
// buffer, each exhausted buffer refilled ahead of the next fetch (as LocalFileRefillAhead does) and
// taken whole, with the refill in line, so that a run of many buffers makes no call but the host's
// and the copies. Stops at the first fetch that meets the end of data or sets the stop flag.
LocalFileTaken LocalFileTake(LocalFile *local, uint32_t *stop, uint8_t *out, uint32_t bytes);

// File position of the next byte to fetch.
inline uint32_t LocalFileTell(const LocalFile *local) {
    return local->base + local->fill - static_cast<uint32_t>(static_cast<int32_t>(local->count));
}

// The same, without the fetches made past the end of data: never beyond what the host delivered.
// A negative count only follows a refill that delivered nothing, so fill is then 0.
inline uint32_t LocalFileDataPosition(const LocalFile *local) {
    return local->count < 0 ? local->base : LocalFileTell(local);
}

// Bytes that can be taken from the buffer at once, without a refill.
inline uint32_t LocalFileBuffered(const LocalFile *local) {
    return local->count > 0 ? static_cast<uint32_t>(local->count) : 0;
}

// The next buffered byte; valid while LocalFileBuffered is not 0.
inline const uint8_t *LocalFilePeek(const LocalFile *local) { return local->next; }

// Takes `n` buffered bytes (at most LocalFileBuffered), leaving the reader as `n` fetches would.
inline void LocalFileSkip(LocalFile *local, uint32_t n) {
    local->next += n;
    local->count = static_cast<int16_t>(local->count - static_cast<int16_t>(n));
}

// Forgets that the last fetch met the end of data or a failed read: the next fetch refills from
// where the data ended, and what it brings is new data, not the continuation of a number.
inline void LocalFileForgetEnd(LocalFile *local) {
    // A negative count only follows a refill that delivered nothing, so fill is 0 and the position
    // stays at base.
    if (local->count < 0) local->count = 0;
    local->readFailed = 0;
    local->endMet = 0;
}

// Moves to an absolute file position; 0, or -1 when the host's seek failed.
int16_t LocalFileSeek(LocalFile *local, uint32_t position);

}  // namespace ktpnm
