// Why an open was refused or a read stopped. Hosts see only the status -1 of the entry point; the
// reason stays inside the library, where tests and the layers above can tell the cases apart. Each
// reason's facts (its text, the stage that finds it, what a user is told) are its row of kKtReasons
// in the public header.
#pragma once

#include <cstdint>

#include "ktpnm.h"

namespace ktpnm {

enum class Reason : uint8_t {
    kNone = KT_REASON_NONE,
    kNotNetpbm = KT_REASON_NOT_NETPBM,
    kBadVariant = KT_REASON_BAD_VARIANT,  // reported to the host as code 1
    kMaxvalZero = KT_REASON_MAXVAL_ZERO,
    kRawMaxvalTooLarge = KT_REASON_RAW_MAXVAL_TOO_LARGE,
    kTooTall = KT_REASON_TOO_TALL,
    kHeaderEnded = KT_REASON_HEADER_ENDED,
    kHeaderReadFailed = KT_REASON_HEADER_READ_FAILED,
    kUnknownFileId = KT_REASON_UNKNOWN_FILE_ID,
    kWrongFileId = KT_REASON_WRONG_FILE_ID,
    kRowTooLarge = KT_REASON_ROW_TOO_LARGE,
    kNoRowBuffer = KT_REASON_NO_ROW_BUFFER,
    kNotOpen = KT_REASON_NOT_OPEN,
    kDataEnded = KT_REASON_DATA_ENDED,
    kReadFailed = KT_REASON_READ_FAILED,
    kNoLocalFile = KT_REASON_NO_LOCAL_FILE,
    kSeekFailed = KT_REASON_SEEK_FAILED,
    kNoLocalFileGiven = KT_REASON_NO_LOCAL_FILE_GIVEN,
    kNoFileInfo = KT_REASON_NO_FILE_INFO,
    kClosedInCallback = KT_REASON_CLOSED_IN_CALLBACK,
    kHeaderChanged = KT_REASON_HEADER_CHANGED,  // reported to the host as code 2
};

constexpr bool ReasonsSitInOrder() {
    for (uint32_t i = 0; i < KT_REASON_COUNT; ++i) {
        if (kKtReasons[i].reason != static_cast<KtReason>(i)) return false;
    }
    return sizeof kKtReasons / sizeof kKtReasons[0] == KT_REASON_COUNT;
}
static_assert(ReasonsSitInOrder(), "each reason's facts sit at its own number");

constexpr const KtReasonFacts &FactsOf(Reason reason) { return kKtReasons[static_cast<uint8_t>(reason)]; }

constexpr Reason ReasonOf(KtReason reason) { return static_cast<Reason>(reason); }

// A short description for messages and test output.
constexpr const char *ReasonText(Reason reason) {
    return static_cast<uint8_t>(reason) < KT_REASON_COUNT ? FactsOf(reason).text : "unknown reason";
}

}  // namespace ktpnm
