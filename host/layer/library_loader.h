// The platform's dynamic loader, as the host layer uses it: dlopen on Linux, LoadLibrary on Windows.
#pragma once

#include <string>

namespace kthost {

// Loads the library at `path`; null, with `error` set to the loader's words, when it cannot.
void *OpenLibrary(const std::string &path, std::string *error);

// The address of an exported name, or null.
void *LibrarySymbol(void *library, const char *name);

void CloseLibrary(void *library);

// The folder of the running executable, or "" when it cannot be told.
std::string ExecutableDirectory();

// True when `path` names a folder, so that the loader takes it as a file rather than searching.
bool HasFolder(const std::string &path);

}  // namespace kthost
