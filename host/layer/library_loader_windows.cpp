/*
 * Implements the loader functions with the Win32 module calls, converting between HMODULE and the
 * plain pointer that callers hold.
 */
#include <windows.h>

#include "layer/library_loader.h"

namespace kthost {

void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        // Fetched at once, since a later Win32 call may overwrite it.
        const DWORD code = GetLastError();
        char text[512] = {};
        // System messages tend to end in a full stop and line break, which the loop below strips.
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
        while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
        *error = n > 0 ? std::string(text) : "Windows error " + std::to_string(code);
    }
    return library;
}

void *LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string LoadedPath(void *library, const std::string &fallback) {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
    // A length equal to the buffer size means the path was cut off, so the fallback is used.
    return n == 0 || n >= sizeof path ? fallback : std::string(path, n);
}

// The colon also catches drive-relative names such as "C:x.dll".
bool HasFolder(const std::string &path) { return path.find_first_of("/\\:") != std::string::npos; }

}  // namespace kthost
