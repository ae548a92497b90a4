#include <dlfcn.h>
#include <unistd.h>

#include "layer/library_loader.h"

namespace kthost {

void *OpenLibrary(const std::string &path, std::string *error) {
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return library;
}

void *LibrarySymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseLibrary(void *library) { dlclose(library); }

std::string ExecutableDirectory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool HasFolder(const std::string &path) { return path.find('/') != std::string::npos; }

}  // namespace kthost
