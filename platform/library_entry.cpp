/*
 * Answers 1 unconditionally, which DllMain passes to Windows as TRUE.
 */
#include "platform/library_entry.h"

namespace ktpnm {

int32_t LibraryEntry(void *module, uint32_t reason, void *reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

}  // namespace ktpnm
