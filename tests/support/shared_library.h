// The built filter library loaded at run time as a host loads it, with the platform's loader.
#pragma once

#include <string>

namespace kttest {

class SharedLibrary {
public:
    // Global: the library's names are offered to every library loaded after it, as Linux's global
    // scope does. Windows has no such scope (each DLL finds its imports by module), so there both
    // are the same.
    enum class Scope { Local, Global };

    // Loads the library at `path`; loaded() tells whether that worked, error() why not.
    explicit SharedLibrary(const char *path, Scope scope = Scope::Local);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }

    // The address of an exported name, or null.
    void *symbol(const char *name) const;

    // Releases the library now; false, with error() set, when the loader refused.
    bool unload();

    // The file of the loaded library or program that holds `address`, or "?".
    static std::string FileHolding(const void *address);

private:
    void *handle_ = nullptr;
    std::string error_;
};

}  // namespace kttest
