// Creating and releasing the instance block, and the host's values kept in it.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"

namespace ktpnm {

// A zero-filled block that records its own handle; null when the memory cannot be obtained.
ProcData *CreateInstance();

// Releases a block made by CreateInstance, and the row buffer it still holds; a null block, or one
// without a handle, is left alone.
void ReleaseInstance(ProcData *proc);

// What ReleaseRowBuffer answers when the instance holds no row buffer.
constexpr int32_t kNoRowBufferHeld = 1;

// Releases the row buffer the instance holds; 0 when one was released, kNoRowBufferHeld when none
// was held.
int32_t ReleaseRowBuffer(ProcData *proc);

// The two values that go back to the host with every SO routine call.
void SetUserValues(ProcData *proc, uint32_t user1, uint32_t user2);

}  // namespace ktpnm
