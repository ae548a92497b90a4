// The platform's dynamic loader, as the host layer uses it: dlopen on Linux, LoadLibrary on Windows.
#pragma once

#include <string>

namespace kthost {

// Loads the library at `path` (a bare name is searched for by the loader); null, with `error` set
// to the loader's words, when it cannot.
void *OpenLibrary(const std::string &path, std::string *error);

// The address of an exported name, or null.
void *LibrarySymbol(void *library, const char *name);

void CloseLibrary(void *library);

// The file the loader chose for a library, or `fallback` when it does not say.
std::string LoadedPath(void *library, const std::string &fallback);

// True when `path` names a folder, so that the loader takes it as a file rather than searching.
bool HasFolder(const std::string &path);

}  // namespace kthost
