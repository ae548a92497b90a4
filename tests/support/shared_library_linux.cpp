/*
 * Loads a library with dlopen, looks names up with dlsym and releases it with dlclose, with a null
 * handle_ standing for nothing loaded.
 */
#include <dlfcn.h>

#include "support/shared_library.h"

namespace kttest {
namespace {

// dlerror() clears the message as it returns it, so it is read once and kept; null must not reach
// std::string.
std::string LastLoaderError() {
    const char *why = dlerror();
    return why != nullptr ? why : "unknown error";
}

}  // namespace

SharedLibrary::SharedLibrary(const char *path, Scope scope)
    : handle_(dlopen(path, RTLD_NOW | (scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL))) {
    if (handle_ == nullptr) error_ = LastLoaderError();
}

SharedLibrary::~SharedLibrary() { unload(); }

void *SharedLibrary::symbol(const char *name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

// Drops the handle even when dlclose fails, so the destructor's call does nothing more.
bool SharedLibrary::unload() {
    if (handle_ == nullptr) return true;
    const bool closed = dlclose(handle_) == 0;
    if (!closed) error_ = LastLoaderError();
    handle_ = nullptr;
    return closed;
}

std::string SharedLibrary::FileHolding(const void *address) {
    Dl_info where{};
    if (dladdr(address, &where) == 0 || where.dli_fname == nullptr) return "?";
    return where.dli_fname;
}

}  // namespace kttest
