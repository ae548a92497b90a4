#include "input/local_file.h"

#include <cstring>

namespace ktpnm {
namespace {

constexpr uint32_t kBufferSize = KT_LOCAL_BUFFER_SIZE;

// The host copies each refill into the buffer with its C library's copy routine. Where that routine
// copies backward when the destination lies less than 256 bytes past the source modulo 4096
// (CopyDirectionFollowsPlacement), a backward copy of data that comes from the shared cache or from
// memory took 1.4 to 1.8 times as long here as a forward one (from the nearest cache, just as fast).
// Refills from a position on read pieces 2048 bytes apart, so the buffer's address modulo 2048
// against the host's data decides: the local file is placed 1024 past a multiple of 2048 (its
// buffer 1036), and host data that lies from 0 to 780 bytes past a multiple of 2048, as large memory
// blocks (at a page start or just past their allocator's header) and mapped files do, is copied
// forward. The block holds the room to place it so.
constexpr uintptr_t kPlacementPeriod = kBufferSize;
constexpr uintptr_t kPlacement = kBufferSize / 2;

std::size_t PlacementRoom() { return CopyDirectionFollowsPlacement() ? kPlacementPeriod : 0; }

// Where in its block the local file starts: at kPlacement modulo kPlacementPeriod when there is
// room, otherwise at the block's start.
std::size_t PlacementOffset(const void *block, std::size_t room) {
    if (room == 0) return 0;
    return (kPlacement - reinterpret_cast<uintptr_t>(block)) % kPlacementPeriod;
}

// The host's three calls, on a local file that has a host file. A routine the host file does not
// have answers as that call failing: a read with no data, a failed tell or seek.
constexpr int32_t kHostCallFailed = 1;

[[gnu::always_inline]] inline int32_t HostRead(const LocalFile *local, void *destination, uint32_t *count) {
    HostFile *host = local->hostFile;
    if (host->read == nullptr) return kHostCallFailed;
    return host->read(host, destination, kBufferSize, count);
}

[[gnu::always_inline]] inline int32_t HostSeek(const LocalFile *local, uint32_t position) {
    HostFile *host = local->hostFile;
    if (host->seek == nullptr) return kHostCallFailed;
    return host->seek(host, 0, position);
}

[[gnu::always_inline]] inline int32_t HostTell(const LocalFile *local, uint32_t *position) {
    HostFile *host = local->hostFile;
    if (host->tell == nullptr) return kHostCallFailed;
    return host->tell(host, position);
}

// Puts the host back at the buffer's base unless it says it is already there. A tell that fails, or
// stores nothing, counts as being elsewhere. Returns false when the host told where it stands,
// somewhere else, and the seek back failed: its next bytes are not those at base. A host that can
// tell nothing (a stream) is read where it stands whatever its seek answers. What it needs after a
// host's call it reads from the record again, so that only the record is kept across the calls.
[[gnu::always_inline]] inline bool ReturnHostToBase(const LocalFile *local) {
    uint32_t position = ~local->base;
    const int32_t told = HostTell(local, &position);
    if (told == 0 && position == local->base) return true;
    const int32_t sought = HostSeek(local, local->base);
    return sought == 0 || told != 0;
}

// Reads up to one buffer. A failed read delivers nothing, and so does a read that claims more than
// it was asked for: it cannot have copied that much, and what the buffer holds is not its data.
[[gnu::always_inline]] inline uint32_t ReadIntoBuffer(LocalFile *local) {
    uint32_t count = 0;
    const int32_t status = HostRead(local, local->buffer, &count);
    const bool failed = status != 0 || count > kBufferSize;
    local->readFailed = failed;
    return failed ? 0 : count;
}

// The bytes of the next piece of the file, from the host, with none of them fetched yet; returns
// how many came. When none came, count is set as the fetch that asked for them leaves it
// (`countWhenNone`). Inline in both refills, as are the host's calls it makes, so that a refill is
// one call of the reader's.
[[gnu::always_inline]] inline uint32_t ReloadBuffer(LocalFile *local, uint32_t *stop, int16_t countWhenNone) {
    local->base += local->fill;
    uint32_t fill = 0;
    // A local file over no host file (KtLocalUp was given none) reads nothing, as a failed read.
    if (local->hostFile != nullptr && ReturnHostToBase(local)) {
        fill = ReadIntoBuffer(local);
    } else {
        // Nothing is read from where the host stands, or from no host at all, and the refill fails
        // as a failed read does.
        local->readFailed = 1;
    }
    // Whether the refill before this one delivered nothing.
    const bool endMetBefore = local->endMet != 0;
    local->fill = fill;
    local->endMet = fill == 0;
    if (fill == 0) {
        local->count = countWhenNone;
        if (local->readFailed != 0) *stop = 1;
        return 0;
    }
    if (endMetBefore) *stop = 1;
    local->next = local->buffer;
    local->count = static_cast<int16_t>(fill);
    return fill;
}

}  // namespace

LocalFile *CreateLocalFile(HostFile *hostFile) {
    const std::size_t room = PlacementRoom();
    MemHandle handle = MemAlloc(kMemFixed | kMemZeroFill, sizeof(LocalFile) + room);
    if (handle == nullptr) return nullptr;
    auto *block = static_cast<uint8_t *>(MemLock(handle));
    auto *local = reinterpret_cast<LocalFile *>(block + PlacementOffset(block, room));
    local->ownHandle = handle;
    local->hostFile = hostFile;
    return local;
}

HostFile *ReleaseLocalFile(LocalFile *local) {
    if (local == nullptr) return nullptr;
    HostFile *host = local->hostFile;
    MemHandle handle = local->ownHandle;
    MemUnlock(handle);
    MemFree(handle);
    return host;
}

int16_t LocalFileRefill(LocalFile *local, uint32_t *stop) {
    // count stays negative so the next fetch refills again; it stops short of wrapping.
    const int16_t countWhenNone = local->count < kLowestCount ? kLowestCount : local->count;
    if (ReloadBuffer(local, stop, countWhenNone) == 0) return kEndOfData;
    --local->count;
    return *local->next++;
}

namespace {

[[gnu::always_inline]] inline int16_t RefillAhead(LocalFile *local, uint32_t *stop) {
    // When nothing comes, count is left as the fetch that this refill stands for would leave it.
    if (ReloadBuffer(local, stop, -1) == 0) return kEndOfData;
    if (*stop == 0) return kRefilledAhead;
    --local->count;
    return *local->next++;
}

}  // namespace

int16_t LocalFileRefillAhead(LocalFile *local, uint32_t *stop) { return RefillAhead(local, stop); }

LocalFileTaken LocalFileTake(LocalFile *local, uint32_t *stop, uint8_t *out, uint32_t bytes) {
    if (bytes == 0) return {kAllTaken, 0};
    uint32_t left = bytes;
    for (uint32_t n = LocalFileBuffered(local); n < left;) {
        int16_t c;
        if (n != 0 || LocalFileExhausted(local)) {
            // A buffer just taken whole is exhausted exactly; n says so without reading count again.
            if (n != 0) {
                const uint8_t *in = LocalFilePeek(local);
                LocalFileSkip(local, n);
                std::memcpy(out, in, n);
                out += n;
                left -= n;
            }
            c = RefillAhead(local, stop);
            // The new buffer is all unread: its fill is its count, and is already at hand.
            if (c == kRefilledAhead) {
                n = local->fill;
                continue;
            }
        } else {
            c = LocalFileFetch(local, stop);
        }
        // The refill may deliver a byte and still set the stop flag (data after an end).
        if (c == kEndOfData || *stop != 0) return {c, left};
        *out++ = static_cast<uint8_t>(c);
        if (--left == 0) return {kAllTaken, 0};
        n = LocalFileBuffered(local);
    }
    const uint8_t *in = LocalFilePeek(local);
    LocalFileSkip(local, left);
    std::memcpy(out, in, left);
    return {kAllTaken, 0};
}

int16_t LocalFileSeek(LocalFile *local, uint32_t position) {
    if (local->base <= position && position - local->base < local->fill) {
        uint32_t offset = position - local->base;
        local->count = static_cast<int16_t>(local->fill - offset);
        local->next = local->buffer + offset;
        return 0;
    }
    local->fill = 0;
    local->count = 0;
    local->endMet = 0;
    const int32_t status = local->hostFile != nullptr ? HostSeek(local, position) : kHostCallFailed;
    local->base = position;
    return status != 0 ? -1 : 0;
}

}  // namespace ktpnm
