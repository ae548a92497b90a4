#include <windows.h>

#include "support/shared_library.h"

namespace kttest {
namespace {

std::string LastLoaderError() { return "Windows error " + std::to_string(GetLastError()); }

HMODULE AsModule(void *handle) { return static_cast<HMODULE>(handle); }

}  // namespace

SharedLibrary::SharedLibrary(const char *path) : handle_(LoadLibraryA(path)) {
    if (handle_ == nullptr) error_ = LastLoaderError();
}

SharedLibrary::~SharedLibrary() { unload(); }

void *SharedLibrary::symbol(const char *name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(AsModule(handle_), name));
}

bool SharedLibrary::unload() {
    if (handle_ == nullptr) return true;
    const bool closed = FreeLibrary(AsModule(handle_)) != FALSE;
    if (!closed) error_ = LastLoaderError();
    handle_ = nullptr;
    return closed;
}

}  // namespace kttest
