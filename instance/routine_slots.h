// Routine slots: the identifier-to-slot mapping, the empty routine and the calls the filter makes
// through the slots.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"

namespace ktpnm {

// The slot that holds the routine of SO identifier `id`, or -1 when `id` is outside 1 to 114.
int SlotForIdentifier(uint16_t id);

// Fills every slot with the empty routine.
void ResetRoutineSlots(ProcData *proc);

// Stores `routine` in the slot of `id`, a null routine as the empty routine; an identifier without
// a slot changes nothing. Returns the routine as it would be stored, whether `id` has a slot or not.
KtRoutine InstallRoutine(ProcData *proc, uint16_t id, KtRoutine routine);

// The empty routine, known here by the first of its exported names.
inline KtRoutine EmptyRoutine() { return &KtDoSpecial; }

inline bool HoldsRoutine(const ProcData *proc, int slot) {
    return proc->slots[slot] != EmptyRoutine() && proc->slots[slot] != nullptr;
}

// Calls through a slot. A slot that holds the empty routine (or nothing) is skipped, so no routine
// is ever called through a function type other than its own; a skipped notify answers "go on".
int16_t CallSoNotify(const ProcData *proc, int32_t code);
void CallSoBeginSection(const ProcData *proc, int32_t kind);
void CallSoReportError(const ProcData *proc, int32_t code);
void CallSoSetImageInfo(const ProcData *proc, const ImageInfo *info);
void CallSoPutRow(const ProcData *proc, const uint8_t *row);

}  // namespace ktpnm
