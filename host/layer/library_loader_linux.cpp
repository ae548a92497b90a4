/*
 * Implements the loader functions with the dl calls, passing the library handle around as a plain
 * pointer.
 */
#include <dlfcn.h>
#include <link.h>

#include "layer/library_loader.h"

namespace kthost {

void *OpenLibrary(const std::string &path, std::string *error) {
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return library;
}

void *LibrarySymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseLibrary(void *library) { dlclose(library); }

std::string LoadedPath(void *library, const std::string &fallback) {
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        *map->l_name != '\0') {
        return map->l_name;
    }
    return fallback;
}

bool HasFolder(const std::string &path) { return path.find('/') != std::string::npos; }

}  // namespace kthost
