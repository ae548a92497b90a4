/*
 * Connects the filter's plain C callbacks to a host object. install gives the filter a table of
 * static functions and two 32-bit values that together hold the object's address. The filter
 * passes those values back with each callback, and the static function uses them to find the
 * object and call its matching on... method.
 */
#include "layer/so_routines.h"

namespace kthost {
namespace {

// Gives routines of different signatures one type for the table. A routine must be cast back to
// its own type before it is called.
template <typename Fn>
KtRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<KtRoutine>(fn);
}

}  // namespace

SoRoutineHost::RoutineTable SoRoutineHost::MakeTable(SoNotifyFn notify, SoBeginSectionFn beginSection,
                                                     SoReportErrorFn reportError, SoSetImageInfoFn setImageInfo,
                                                     SoPutRowFn putRow) {
    return {{
        {KT_SO_NOTIFY, AsRoutine(notify), "SoNotify"},
        {KT_SO_BEGIN_SECTION, AsRoutine(beginSection), "SoBeginSection"},
        {KT_SO_REPORT_ERROR, AsRoutine(reportError), "SoReportError"},
        {KT_SO_SET_IMAGE_INFO, AsRoutine(setImageInfo), "SoSetImageInfo"},
        {KT_SO_PUT_ROW, AsRoutine(putRow), "SoPutRow"},
    }};
}

const SoRoutineHost::RoutineTable SoRoutineHost::kRoutines =
    MakeTable(&Notify, &BeginSection, &ReportError, &SetImageInfo, &PutRow);

SoRoutineHost::SoRoutineHost(const RoutineTable &routines, uint32_t narrowUser2) : routines_(routines) {
    // Split because a user value has 32 bits: 0x00007F1234567890 becomes user1 0x34567890 and
    // user2 0x00007F12. Widening to 64 bits first keeps the shift by 32 defined where pointers are
    // narrow. The object must stay at this address while the filter holds the values.
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    user1_ = static_cast<uint32_t>(address);
    user2_ = kWidePointers ? static_cast<uint32_t>(address >> 32) : narrowUser2;
}

void SoRoutineHost::install(ProcData *proc, KtRoutine (*setSoRtn)(uint16_t, KtRoutine, ProcData *),
                            void (*setUser)(uint32_t, uint32_t, ProcData *)) const {
    for (const Routine &r : routines_) setSoRtn(r.id, r.routine, proc);
    setUser(user1_, user2_, proc);
}

// This and the four functions below hold no state; the object is found anew from the user values
// on each call.
int16_t SoRoutineHost::Notify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) {
    return From(user1, user2).onNotify(code, zero, user1, user2);
}

void SoRoutineHost::BeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) {
    From(user1, user2).onBeginSection(kind, zero1, zero2, user1, user2);
}

void SoRoutineHost::ReportError(int32_t code, uint32_t user1, uint32_t user2) {
    From(user1, user2).onReportError(code, user1, user2);
}

void SoRoutineHost::SetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) {
    From(user1, user2).onSetImageInfo(info, user1, user2);
}

void SoRoutineHost::PutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
    From(user1, user2).onPutRow(row, user1, user2);
}

}  // namespace kthost
