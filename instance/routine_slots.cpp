#include "instance/routine_slots.h"

namespace ktpnm {
namespace {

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

constexpr int SlotRunTotal() {
    int total = 0;
    for (const SlotRun &run : kSlotRuns) total += run.lastId - run.firstId + 1;
    return total;
}
static_assert(SlotRunTotal() == kRoutineSlotCount, "every identifier has exactly one slot");

template <typename Fn>
Fn SlotAs(const ProcData *proc, int slot) {
    return reinterpret_cast<Fn>(proc->slots[slot]);
}

constexpr int SlotOf(uint16_t id) {
    for (const SlotRun &run : kSlotRuns) {
        if (id >= run.firstId && id <= run.lastId) return run.firstSlot + (id - run.firstId);
    }
    return -1;
}

constexpr int kNotifySlot = SlotOf(KT_SO_NOTIFY);
constexpr int kBeginSectionSlot = SlotOf(KT_SO_BEGIN_SECTION);
constexpr int kReportErrorSlot = SlotOf(KT_SO_REPORT_ERROR);
constexpr int kSetImageInfoSlot = SlotOf(KT_SO_SET_IMAGE_INFO);
constexpr int kPutRowSlot = SlotOf(KT_SO_PUT_ROW);

}  // namespace

int SlotForIdentifier(uint16_t id) { return SlotOf(id); }

void ResetRoutineSlots(ProcData *proc) {
    for (KtRoutine &slot : proc->slots) slot = EmptyRoutine();
}

KtRoutine InstallRoutine(ProcData *proc, uint16_t id, KtRoutine routine) {
    if (routine == nullptr) routine = EmptyRoutine();
    const int slot = SlotForIdentifier(id);
    if (slot >= 0) proc->slots[slot] = routine;
    return routine;
}

int16_t CallSoNotify(const ProcData *proc, int32_t code) {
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
