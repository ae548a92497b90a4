// The five SO routines the filter calls, handed to an object that the two user values lead back
// to: the one way every host here receives the filter's calls, the host layer's session and the
// test suite's recorder alike.
#pragma once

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
    // The routines in the order a host installs them, with their names.
    static const Routine kRoutines[5];

    SoRoutineHost(const SoRoutineHost &) = delete;
    SoRoutineHost &operator=(const SoRoutineHost &) = delete;

    // The user values that lead back to this object: its address, low half first.
    uint32_t user1() const { return user1_; }
    uint32_t user2() const { return user2_; }

    // Installs the routines and the user values in `proc` through the library's KtSetSoRtn and
    // KtSetUser, for a host that makes these calls itself (without a FilterInstance).
    void install(ProcData *proc, KtRoutine (*setSoRtn)(uint16_t, KtRoutine, ProcData *),
                 void (*setUser)(uint32_t, uint32_t, ProcData *)) const;

protected:
    // `narrowUser2` is the second user value where pointers have no upper half.
    explicit SoRoutineHost(uint32_t narrowUser2 = 0);
    virtual ~SoRoutineHost() = default;

    // The filter's calls, with the user values they carried.
    virtual int16_t onNotify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) = 0;
    virtual void onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) = 0;
    virtual void onReportError(int32_t code, uint32_t user1, uint32_t user2) = 0;
    virtual void onSetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) = 0;
    virtual void onPutRow(const uint8_t *row, uint32_t user1, uint32_t user2) = 0;

private:
    static SoRoutineHost &From(uint32_t user1, uint32_t user2);
    static int16_t Notify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2);
    static void BeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2);
    static void ReportError(int32_t code, uint32_t user1, uint32_t user2);
    static void SetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2);
    static void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2);

    uint32_t user1_;
    uint32_t user2_;
};

}  // namespace kthost
