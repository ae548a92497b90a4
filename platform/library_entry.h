// The library's load entry: what the platform loader's per-library entry point does. The loader
// hooks of each platform (loader_hooks_*.cpp) call it.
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
