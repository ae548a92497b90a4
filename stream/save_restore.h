// Restart points: the 8-byte record at the start of the instance, and the position it holds.
#pragma once

#include "instance/proc_data.h"
#include "instance/reasons.h"

namespace ktpnm {

// Records the position of the next unread byte in the restart record.
Reason RecordPosition(ProcData *proc);

// Moves the local file to the recorded position.
Reason ReturnToPosition(ProcData *proc);

// Copies the 8-byte record out of and into the instance.
void CopyRestartPointOut(const ProcData *proc, void *destination);
void CopyRestartPointIn(ProcData *proc, const void *source);

void ResetRowCounter(ProcData *proc);

}  // namespace ktpnm
