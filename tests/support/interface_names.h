// The names the library exports: its whole C interface.
#pragma once

#include <set>
#include <string>

namespace kttest {

// The four names of the empty routine, which share one address.
inline const std::set<std::string> kEmptyRoutineNames = {"KtDoSpecial", "KtGetSectionData", "KtSetSectionData",
                                                         "KtStreamReadRecord"};

inline const std::set<std::string> kInterfaceNames = {
    "KtStreamOpen",   "KtStreamSection",  "KtStreamRead",     "KtStreamTell",       "KtStreamSeek",
    "KtStreamClose",  "KtGetInfo",        "KtGetData",        "KtSetData",          "KtLocalUp",
    "KtLocalDown",    "KtAllocProc",      "KtFreeProc",       "KtSetUser",          "KtSetSoRtn",
    "KtGetRtns",      "KtDoSpecial",      "KtGetSectionData", "KtSetSectionData",   "KtStreamReadRecord",
    "InitProcData",   "InitSaveData",     "iGetFirstNonWS",   "dwGetInt",           "GetPbmHeader",
    "dwGetPixel",     "dwCalcBytesPerLine",
};

}  // namespace kttest
