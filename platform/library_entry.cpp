#include "platform/library_entry.h"

namespace ktpnm {

int32_t LibraryEntry(void *module, uint32_t reason, void *reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

namespace {

// The loader here runs these when the library is mapped and unmapped.
__attribute__((constructor)) void OnLibraryLoad() { LibraryEntry(nullptr, kProcessAttach, nullptr); }
__attribute__((destructor)) void OnLibraryUnload() { LibraryEntry(nullptr, kProcessDetach, nullptr); }

}  // namespace
}  // namespace ktpnm
