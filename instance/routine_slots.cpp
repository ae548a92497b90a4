/*
 * Fills the instance's routine slots and calls the host through them. Each call helper tests its
 * slot first, then passes the user1 and user2 values held at that moment as the last arguments.
 */
#include "instance/routine_slots.h"

namespace ktpnm {
namespace {

constexpr int SlotRunTotal() {
    int total = 0;
    // Both ends of a run count, so {109, 112} adds 4; the nine runs add up to 114.
    for (const SlotRun &run : kSlotRuns) total += run.lastId - run.firstId + 1;
    return total;
}
static_assert(SlotRunTotal() == kRoutineSlotCount, "every identifier has exactly one slot");

constexpr int kBeginSectionSlot = SlotOf(KT_SO_BEGIN_SECTION);
constexpr int kReportErrorSlot = SlotOf(KT_SO_REPORT_ERROR);
constexpr int kSetImageInfoSlot = SlotOf(KT_SO_SET_IMAGE_INFO);

}  // namespace

void ResetRoutineSlots(ProcData *proc) {
    for (KtRoutine &slot : proc->slots) slot = EmptyRoutine();
}

KtRoutine InstallRoutine(ProcData *proc, uint16_t id, KtRoutine routine) {
    if (routine == nullptr) routine = EmptyRoutine();
    const int slot = SlotOf(id);
    // SlotOf gives -1 for an identifier such as 115, which must not index the array; identifier
    // 113 lands in slot 30.
    if (slot >= 0) proc->slots[slot] = routine;
    return routine;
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

}  // namespace ktpnm
