// The Windows build writes no PNG (libpng is not part of the cross build), so it names no output
// file and never leaves one behind: every output is refused with the same sentence.
#include <cerrno>
#include <cstring>

#include "ktview/output_file.h"

namespace ktview {
namespace {

constexpr char kNoPng[] = "this build of ktview writes no PNG; --info, --json or --verify read every row";

}  // namespace

std::string ErrorText(int error) { return std::strerror(error); }

void RemoveTemporaryFilesNow() {}

int OpenScratchFile() {
    errno = ENOSYS;
    return -1;
}

int CopyToScratchFile(int, const std::vector<uint8_t> &, uint64_t, int *error, bool *readFailed) {
    *readFailed = false;
    *error = ENOSYS;
    return -1;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::Outcome OutputFile::open(const std::string &path, const std::string &, std::string *error) {
    path_ = path;
    *error = kNoPng;
    return Outcome::Failed;
}

OutputFile::Outcome OutputFile::commit(std::string *error) {
    *error = kNoPng;
    return Outcome::Failed;
}

void OutputFile::discard() {}

}  // namespace ktview
