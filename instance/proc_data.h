// The per-file instance block and its routine slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ktpnm.h"
#include "platform/memory.h"

// One slot for each SO routine identifier.
constexpr int kRoutineSlotCount = KT_SO_LAST_ID - KT_SO_FIRST_ID + 1;

// Fields up to and including `currentByte` are the private state that InitProcData clears.
struct ProcData {
    SaveData save;
    uint16_t fileId;
    LocalFile *localFile;
    uint32_t stop;  // sticky: set on end of data or a header error, cleared only by InitProcData
    uint32_t type;  // Netpbm variant 1 to 6
    uint32_t width;
    uint32_t height;
    uint32_t maxval;
    uint32_t outputMax;  // 1, 15 or 255
    uint16_t depth;      // bits per delivered sample: 1, 4 or 8; 0 until the header is read
    uint8_t sampleMask;
    uint32_t bytesPerRow;
    ktpnm::MemHandle rowBufferHandle;
    uint8_t *rowBuffer;
    int16_t bitsLeft;     // raw PBM: bits of currentByte not yet used
    uint8_t currentByte;  // raw PBM: the byte being taken apart
    KtRoutine slots[kRoutineSlotCount];
    uint32_t user1;
    uint32_t user2;
    ktpnm::MemHandle ownHandle;
};

// Size of the private state, reported by information query 2.
constexpr std::size_t kPrivateStateSize = offsetof(ProcData, slots);

static_assert(sizeof(SaveData) == 8, "the restart record is 8 bytes");
static_assert(offsetof(ProcData, save) == 0, "the restart record leads the instance block");

#if UINTPTR_MAX == 0xFFFFFFFFu
// With 4-byte pointers and handles the block has exactly the layout hosts were built against.
static_assert(offsetof(ProcData, fileId) == 8);
static_assert(offsetof(ProcData, localFile) == 12);
static_assert(offsetof(ProcData, stop) == 16);
static_assert(offsetof(ProcData, type) == 20);
static_assert(offsetof(ProcData, width) == 24);
static_assert(offsetof(ProcData, height) == 28);
static_assert(offsetof(ProcData, maxval) == 32);
static_assert(offsetof(ProcData, outputMax) == 36);
static_assert(offsetof(ProcData, depth) == 40);
static_assert(offsetof(ProcData, sampleMask) == 42);
static_assert(offsetof(ProcData, bytesPerRow) == 44);
static_assert(offsetof(ProcData, rowBufferHandle) == 48);
static_assert(offsetof(ProcData, rowBuffer) == 52);
static_assert(offsetof(ProcData, bitsLeft) == 56);
static_assert(offsetof(ProcData, currentByte) == 58);
static_assert(kPrivateStateSize == 60);
static_assert(offsetof(ProcData, user1) == 60 + 4 * kRoutineSlotCount);
static_assert(offsetof(ProcData, user2) == 64 + 4 * kRoutineSlotCount);
static_assert(offsetof(ProcData, ownHandle) == 68 + 4 * kRoutineSlotCount);
static_assert(sizeof(ProcData) == 72 + 4 * kRoutineSlotCount);
static_assert(offsetof(SaveData, row) == 4);
static_assert(offsetof(SaveData, spare) == 6);
#endif
