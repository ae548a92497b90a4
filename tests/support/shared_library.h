// The built filter library loaded at run time as a host loads it, with the platform's loader.
#pragma once

#include <string>

namespace kttest {

class SharedLibrary {
public:
    // Loads the library at `path`; loaded() tells whether that worked, error() why not.
    explicit SharedLibrary(const char *path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }

    // The address of an exported name, or null.
    void *symbol(const char *name) const;

    // Releases the library now; false, with error() set, when the loader refused.
    bool unload();

private:
    void *handle_ = nullptr;
    std::string error_;
};

}  // namespace kttest
