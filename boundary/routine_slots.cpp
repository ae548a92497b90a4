/*
 * Maps routine identifiers to slots of the instance block and calls the routines held there.
 * Installing goes through SlotForIdentifier and its table of runs. The CallSo functions use fixed
 * slot numbers instead, pass on the instance's two user values, and make no call when HoldsRoutine
 * denies the slot.
 */
#include "boundary/routine_slots.h"

namespace ktpnm {
namespace {

// Runs of identifiers in slot order; within a run identifiers and slots rise together.
struct SlotRun {
    uint16_t firstId;
    uint16_t lastId;
    uint16_t firstSlot;
};

// Identifier 50 falls in {36, 75, 41}, so its slot is 41 + 14 = 55.
constexpr SlotRun kSlotRuns[] = {
    {1, 30, 0},    {113, 113, 30}, {109, 112, 31}, {31, 35, 35},   {104, 104, 40},
    {36, 75, 41},  {114, 114, 81}, {76, 103, 82},  {105, 108, 110},
};

constexpr int SlotRunTotal() {
    int total = 0;
    for (const SlotRun &run : kSlotRuns) total += run.lastId - run.firstId + 1;
    return total;
}
// Compares only the total, so a change to the table must itself keep the runs from overlapping.
static_assert(SlotRunTotal() == kRoutineSlotCount, "every identifier has exactly one slot");

// Fn must match the type of the routine kept in `slot`; the cast checks nothing.
template <typename Fn>
Fn SlotAs(const ProcData *proc, int slot) {
    return reinterpret_cast<Fn>(proc->slots[slot]);
}

// These five lie in the first run, where the slot is the identifier less one.
constexpr int kNotifySlot = 4;
constexpr int kBeginSectionSlot = 17;
constexpr int kReportErrorSlot = 19;
constexpr int kSetImageInfoSlot = 25;
constexpr int kPutRowSlot = 29;

}  // namespace

int SlotForIdentifier(uint16_t id) {
    for (const SlotRun &run : kSlotRuns) {
        if (id >= run.firstId && id <= run.lastId) return run.firstSlot + (id - run.firstId);
    }
    // Identifier 0 and those above 114 have no slot, and KtSetSoRtn then stores nothing.
    return -1;
}

void ResetRoutineSlots(ProcData *proc) {
    for (KtRoutine &slot : proc->slots) slot = EmptyRoutine();
}

int16_t CallSoNotify(const ProcData *proc, int32_t code) {
    // Without a routine the answer is 0.
    if (!HoldsRoutine(proc, kNotifySlot)) return 0;
    return SlotAs<SoNotifyFn>(proc, kNotifySlot)(code, 0, proc->user1, proc->user2);
}

void CallSoBeginSection(const ProcData *proc, int32_t kind) {
    if (!HoldsRoutine(proc, kBeginSectionSlot)) return;
    SlotAs<SoBeginSectionFn>(proc, kBeginSectionSlot)(kind, 0, 0, proc->user1, proc->user2);
}

void CallSoReportError(const ProcData *proc, int32_t code) {
    if (!HoldsRoutine(proc, kReportErrorSlot)) return;
    SlotAs<SoReportErrorFn>(proc, kReportErrorSlot)(code, proc->user1, proc->user2);
}

void CallSoSetImageInfo(const ProcData *proc, const ImageInfo *info) {
    if (!HoldsRoutine(proc, kSetImageInfoSlot)) return;
    SlotAs<SoSetImageInfoFn>(proc, kSetImageInfoSlot)(info, proc->user1, proc->user2);
}

void CallSoPutRow(const ProcData *proc, const uint8_t *row) {
    if (!HoldsRoutine(proc, kPutRowSlot)) return;
    SlotAs<SoPutRowFn>(proc, kPutRowSlot)(row, proc->user1, proc->user2);
}

}  // namespace ktpnm
