// Routine slots: the identifier-to-slot mapping, the empty routine and the calls the filter makes
// through the slots.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"

namespace ktpnm {

// Runs of identifiers in slot order; within a run identifiers and slots rise together.
struct SlotRun {
    uint16_t firstId;
    uint16_t lastId;
    uint16_t firstSlot;
};

constexpr SlotRun kSlotRuns[] = {
    {1, 30, 0},   {113, 113, 30}, {109, 112, 31}, {31, 35, 35},    {104, 104, 40},
    {36, 75, 41}, {114, 114, 81}, {76, 103, 82},  {105, 108, 110},
};

// The slot that holds the routine of SO identifier `id`, or -1 when `id` is outside 1 to 114.
constexpr int SlotOf(uint16_t id) {
    for (const SlotRun &run : kSlotRuns) {
        if (id >= run.firstId && id <= run.lastId) return run.firstSlot + (id - run.firstId);
    }
    return -1;
}

template <typename Fn>
Fn SlotAs(const ProcData *proc, int slot) {
    return reinterpret_cast<Fn>(proc->slots[slot]);
}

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
void CallSoBeginSection(const ProcData *proc, int32_t kind);
void CallSoReportError(const ProcData *proc, int32_t code);
void CallSoSetImageInfo(const ProcData *proc, const ImageInfo *info);

// The two calls of every row, inline.
inline int16_t CallSoNotify(const ProcData *proc, int32_t code) {
    constexpr int kSlot = SlotOf(KT_SO_NOTIFY);
    if (!HoldsRoutine(proc, kSlot)) return 0;
    return SlotAs<SoNotifyFn>(proc, kSlot)(code, 0, proc->user1, proc->user2);
}

inline void CallSoPutRow(const ProcData *proc, const uint8_t *row) {
    constexpr int kSlot = SlotOf(KT_SO_PUT_ROW);
    if (!HoldsRoutine(proc, kSlot)) return;
    SlotAs<SoPutRowFn>(proc, kSlot)(row, proc->user1, proc->user2);
}

}  // namespace ktpnm
