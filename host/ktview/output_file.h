// Where a PNG goes: standard output, or a temporary file beside the destination that is renamed
// over it only once the PNG is complete, so a failed conversion leaves no partial PNG behind. An
// output that exists and is not a regular file (a device or a pipe) is written directly.
#pragma once

#include <sys/types.h>

#include <string>

namespace ktview {

class OutputFile {
public:
    // `mode` is given to a new file (the user's umask already applied).
    explicit OutputFile(mode_t mode) : mode_(mode) {}
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" is standard output. Returns false with `error` set.
    bool open(const std::string &path, std::string *error);
    int fd() const { return fd_; }
    // Closes the file and moves it into place. Returns false with `error` set.
    bool commit(std::string *error);
    // Removes the temporary file, if any.
    void discard();

private:
    mode_t mode_;
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool toStdout_ = false;
    bool inPlace_ = false;  // an existing device or pipe, written directly
};

}  // namespace ktview
