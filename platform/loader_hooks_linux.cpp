// The loader here has no per-library entry point; it runs these when the library is mapped and
// unmapped.
#include "platform/library_entry.h"

namespace ktpnm {
namespace {

__attribute__((constructor)) void OnLibraryLoad() { LibraryEntry(nullptr, kProcessAttach, nullptr); }
__attribute__((destructor)) void OnLibraryUnload() { LibraryEntry(nullptr, kProcessDetach, nullptr); }

}  // namespace
}  // namespace ktpnm
