// The entry points of a filter linked into the program rather than loaded, for the hosts that link
// it (the bench and the test suite). Defined here in full so that a host that loads the filter,
// and so never includes this, needs none of its symbols.
#pragma once

#include "layer/filter_instance.h"

namespace kthost {

inline const FilterEntryPoints &LinkedEntryPoints() {
    static const FilterEntryPoints kLinked = {
        KtStreamOpen, KtStreamSection, KtStreamRead, KtStreamTell, KtStreamSeek, KtGetInfo,  KtGetData,     KtSetData,
        KtLocalUp,    KtLocalDown,     KtAllocProc,  KtFreeProc,   KtSetUser,    KtSetSoRtn, KtStreamClose,
    };
    return kLinked;
}

}  // namespace kthost
