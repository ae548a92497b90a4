// The library's load entry, standing in for the platform loader's per-library entry point.
#pragma once

#include <cstdint>

namespace ktpnm {

enum LoadReason : uint32_t {
    kProcessDetach = 0,
    kProcessAttach = 1,
    kThreadAttach = 2,
    kThreadDetach = 3,
};

// Does no work and reports success (nonzero) for every reason.
int32_t LibraryEntry(void *module, uint32_t reason, void *reserved);

}  // namespace ktpnm
