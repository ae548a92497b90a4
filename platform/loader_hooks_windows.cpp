// The DLL's entry point: the Windows loader calls it when the library is mapped and unmapped and
// as threads start and end.
#include <windows.h>

#include "platform/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return ktpnm::LibraryEntry(module, reason, reserved) != 0 ? TRUE : FALSE;
}
