#include "ktview/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ktview {

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string &path, std::string *error) {
    path_ = path;
    if (path == "-") {
        toStdout_ = true;
        fd_ = STDOUT_FILENO;
        return true;
    }
    // A device, pipe or socket (such as /dev/stdout) is written in place: it cannot be replaced
    // by renaming, and nothing partial stays behind in it anyway.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        inPlace_ = true;
        return true;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + name + ".ktview-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    temporary_.assign(buffer.data());
    if (fchmod(fd_, mode_) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string *error) {
    if (toStdout_) return true;
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    if (inPlace_) return true;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (toStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace ktview
