// The routine table and the information queries.
#include <cstring>

#include "instance/proc_data.h"
#include "instance/routine_slots.h"
#include "pnm/variants.h"

using namespace ktpnm;

namespace {

// Erases an entry point's own signature so that functions of different types fit one table. The
// host has to cast each entry back to its real type before calling it.
template <typename Fn>
KtRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<KtRoutine>(fn);
}

// Writes exactly sizeof(T) bytes, so the type spelled at each call fixes how much of the host's
// memory is touched: two bytes for uint16_t, four for uint32_t. Going through memcpy, the
// destination needs no particular alignment.
template <typename T>
void WriteAnswer(void *destination, T value) {
    std::memcpy(destination, &value, sizeof value);
}

// "Mmm dd yyyy" and "hh:mm:ss", each with its NUL.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
// KtGetInfo copies these arrays whole, so the sizes hosts reserve must match them: 11 characters
// and a NUL make 12, 8 and a NUL make 9. A mismatch stops the build.
static_assert(sizeof kBuildDate == KT_BUILD_DATE_SIZE && sizeof kBuildTime == KT_BUILD_TIME_SIZE,
              "fixed build stamp lengths");

// Stores the identifiers back to back with no count or end mark. A host learns how much room they
// need from KT_QUERY_FILE_ID_COUNT.
void WriteFileIdentifiers(void *destination) {
    std::memcpy(destination, kFileIds.ids, kFileIds.count * sizeof kFileIds.ids[0]);
}

}  // namespace

extern "C" {

// Neither writes anything where the host gave no place for it.
KTPNM_API KtRoutine *KtGetRtns(KtRoutine *table, uint16_t version) {
    if (table == nullptr) return nullptr;
    table[KT_RTN_STREAM_OPEN] = AsRoutine(&KtStreamOpen);
    table[KT_RTN_STREAM_SECTION] = AsRoutine(&KtStreamSection);
    table[KT_RTN_STREAM_READ] = AsRoutine(&KtStreamRead);
    table[KT_RTN_STREAM_TELL] = AsRoutine(&KtStreamTell);
    table[KT_RTN_STREAM_SEEK] = AsRoutine(&KtStreamSeek);
    table[KT_RTN_GET_INFO] = AsRoutine(&KtGetInfo);
    table[KT_RTN_GET_DATA] = AsRoutine(&KtGetData);
    table[KT_RTN_SET_DATA] = AsRoutine(&KtSetData);
    table[KT_RTN_LOCAL_UP] = AsRoutine(&KtLocalUp);
    table[KT_RTN_LOCAL_DOWN] = AsRoutine(&KtLocalDown);
    table[KT_RTN_ALLOC_PROC] = AsRoutine(&KtAllocProc);
    table[KT_RTN_FREE_PROC] = AsRoutine(&KtFreeProc);
    table[KT_RTN_SET_USER] = AsRoutine(&KtSetUser);
    table[KT_RTN_SET_SO_RTN] = AsRoutine(&KtSetSoRtn);
    table[KT_RTN_STREAM_CLOSE] = AsRoutine(&KtStreamClose);
    // Unused entries are set to null explicitly, since the host's table may arrive uninitialised.
    table[15] = nullptr;
    table[16] = nullptr;
    table[KT_RTN_EMPTY] = EmptyRoutine();
    // The version decides how far the table is written: below 19 neither block runs, 19 to 21 add
    // only this entry, and 22 upwards also clear entries 19 to 21. Writing them unconditionally
    // could run past a shorter table.
    if (version >= 19) table[KT_RTN_EMPTY_2] = EmptyRoutine();
    if (version >= 22) {
        table[19] = nullptr;
        table[20] = nullptr;
        table[21] = nullptr;
    }
    return table;
}

// Returns 1 once the answer is written, and 0 with the destination untouched for a null
// destination or an unknown id. The size of an answer is not reported, so the caller must know it
// from the id.
KTPNM_API int16_t KtGetInfo(void *destination, uint16_t id) {
    if (destination == nullptr) return 0;
    switch (id) {
        // The size is narrowed to 16 bits, so SaveData must stay below 65536 bytes.
        case KT_QUERY_SAVE_DATA_SIZE: WriteAnswer<uint16_t>(destination, sizeof(SaveData)); return 1;
        case KT_QUERY_PRIVATE_STATE_SIZE: WriteAnswer<uint16_t>(destination, kPrivateStateSize); return 1;
        case KT_QUERY_3: WriteAnswer<uint16_t>(destination, KT_QUERY_3_ANSWER); return 1;
        case KT_QUERY_4: WriteAnswer<uint16_t>(destination, KT_QUERY_4_ANSWER); return 1;
        case KT_QUERY_5: WriteAnswer<uint16_t>(destination, KT_QUERY_5_ANSWER); return 1;
        case KT_QUERY_FILE_ID_COUNT: WriteAnswer<uint16_t>(destination, kFileIds.count); return 1;
        case KT_QUERY_FILE_IDS: WriteFileIdentifiers(destination); return 1;
        case KT_QUERY_BUILD_DATE: std::memcpy(destination, kBuildDate, sizeof kBuildDate); return 1;
        case KT_QUERY_BUILD_TIME: std::memcpy(destination, kBuildTime, sizeof kBuildTime); return 1;
        case KT_QUERY_10: WriteAnswer<uint16_t>(destination, KT_QUERY_10_ANSWER); return 1;
        case KT_QUERY_11: WriteAnswer<uint16_t>(destination, KT_QUERY_11_ANSWER); return 1;
        case KT_QUERY_SIGNATURE: WriteAnswer<uint32_t>(destination, KT_INFO_SIGNATURE); return 1;
        case KT_QUERY_13: WriteAnswer<uint32_t>(destination, KT_QUERY_13_ANSWER); return 1;
        default: return 0;
    }
}

}  // extern "C"
