// The five SO routines the filter calls, handed to an object that the two user values lead back
// to: the one way every host here receives the filter's calls, the host layer's session and the
// test suite's recorder alike.
#pragma once

#include <array>
#include <cstdint>

#include "ktpnm.h"

namespace kthost {

class SoRoutineHost {
public:
    struct Routine {
        uint16_t id;
        KtRoutine routine;
        const char *name;
    };
    using RoutineTable = std::array<Routine, 5>;
    // The routines in the order a host installs them, with their names: each finds its host
    // through the user values and makes its virtual call.
    static const RoutineTable kRoutines;

    SoRoutineHost(const SoRoutineHost &) = delete;
    SoRoutineHost &operator=(const SoRoutineHost &) = delete;

    // The routines this host installs: kRoutines, or those that SoRoutinesOf makes for its class.
    const RoutineTable &routines() const { return routines_; }
    // The user values that lead back to this object: its address, low half first.
    uint32_t user1() const { return user1_; }
    uint32_t user2() const { return user2_; }

    // Installs the routines and the user values in `proc` through the library's KtSetSoRtn and
    // KtSetUser, for a host that makes these calls itself (without a FilterInstance).
    void install(ProcData *proc, KtRoutine (*setSoRtn)(uint16_t, KtRoutine, ProcData *),
                 void (*setUser)(uint32_t, uint32_t, ProcData *)) const;

protected:
    // `narrowUser2` is the second user value where pointers have no upper half.
    explicit SoRoutineHost(uint32_t narrowUser2 = 0) : SoRoutineHost(kRoutines, narrowUser2) {}
    // A host that installs `routines` (SoRoutinesOf's of its own class) in place of kRoutines.
    explicit SoRoutineHost(const RoutineTable &routines, uint32_t narrowUser2 = 0);
    virtual ~SoRoutineHost() = default;

    // The filter's calls, with the user values they carried.
    virtual int16_t onNotify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) = 0;
    virtual void onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) = 0;
    virtual void onReportError(int32_t code, uint32_t user1, uint32_t user2) = 0;
    virtual void onSetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) = 0;
    virtual void onPutRow(const uint8_t *row, uint32_t user1, uint32_t user2) = 0;

private:
    template <typename Host>
    friend class SoRoutinesOf;

    // The table of the five routines in the order a host installs them, with their names.
    static RoutineTable MakeTable(SoNotifyFn notify, SoBeginSectionFn beginSection, SoReportErrorFn reportError,
                                  SoSetImageInfoFn setImageInfo, SoPutRowFn putRow);
    static constexpr bool kWidePointers = sizeof(void *) > 4;
    // The object that a call's user values lead back to; inline in every host's routines.
    static SoRoutineHost &From(uint32_t user1, uint32_t user2) {
        uint64_t address = user1;
        if (kWidePointers) address |= static_cast<uint64_t>(user2) << 32;
        return *reinterpret_cast<SoRoutineHost *>(static_cast<uintptr_t>(address));
    }
    static int16_t Notify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2);
    static void BeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2);
    static void ReportError(int32_t code, uint32_t user1, uint32_t user2);
    static void SetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2);
    static void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2);

    const RoutineTable &routines_;
    uint32_t user1_;
    uint32_t user2_;
};

// The five routines for a final host class `Host` (derived from SoRoutineHost), which hands them to
// SoRoutineHost's constructor: the same calls as SoRoutineHost::kRoutines, each reaching Host's own
// member without a virtual dispatch, so that a row's two calls cost no more than the host's work.
// `Host` befriends this class, whose routines call its members.
template <typename Host>
class SoRoutinesOf {
public:
    static const SoRoutineHost::RoutineTable kRoutines;

private:
    static Host &HostFrom(uint32_t user1, uint32_t user2) {
        return static_cast<Host &>(SoRoutineHost::From(user1, user2));
    }
    static int16_t Notify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) {
        return HostFrom(user1, user2).onNotify(code, zero, user1, user2);
    }
    static void BeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) {
        HostFrom(user1, user2).onBeginSection(kind, zero1, zero2, user1, user2);
    }
    static void ReportError(int32_t code, uint32_t user1, uint32_t user2) {
        HostFrom(user1, user2).onReportError(code, user1, user2);
    }
    static void SetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) {
        HostFrom(user1, user2).onSetImageInfo(info, user1, user2);
    }
    static void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
        HostFrom(user1, user2).onPutRow(row, user1, user2);
    }
};

template <typename Host>
const SoRoutineHost::RoutineTable SoRoutinesOf<Host>::kRoutines = SoRoutineHost::MakeTable(&Notify, &BeginSection,
                                                                                           &ReportError, &SetImageInfo,
                                                                                           &PutRow);

}  // namespace kthost
