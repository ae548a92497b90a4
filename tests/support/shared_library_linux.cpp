#include <dlfcn.h>

#include "support/shared_library.h"

namespace kttest {
namespace {

std::string LastLoaderError() {
    const char *why = dlerror();
    return why != nullptr ? why : "unknown error";
}

}  // namespace

SharedLibrary::SharedLibrary(const char *path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) error_ = LastLoaderError();
}

SharedLibrary::~SharedLibrary() { unload(); }

void *SharedLibrary::symbol(const char *name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

bool SharedLibrary::unload() {
    if (handle_ == nullptr) return true;
    const bool closed = dlclose(handle_) == 0;
    if (!closed) error_ = LastLoaderError();
    handle_ = nullptr;
    return closed;
}

}  // namespace kttest
