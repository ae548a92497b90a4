// Where a PNG goes: standard output, or a temporary file in the destination's directory that is
// moved into place only once the PNG is complete and on disk, so a failed or interrupted
// conversion leaves no partial PNG and never harms what was there.
//
// An existing destination is treated as a careful converter treats it: one the user may not
// write is refused, a symbolic link is written through to its target, the file keeps its mode
// (and its owner, by writing the finished PNG into it when the owner cannot be given to a new
// file), and with no-clobber it is left alone. An existing device or pipe is written directly.
//
// The temporary file has no name where the system offers unnamed files, and a short one
// otherwise, so it fits wherever the destination's name fits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace ktview {

// Directories whose new names are still to be flushed to disk. A batch flushes each once, at its
// end, instead of once for every PNG put into it; several jobs may add at once.
class PendingDirectorySyncs {
public:
    void add(const std::string &directory);
    // Flushes each directory added, and forgets them.
    void syncAll();

private:
    std::mutex mutex_;
    std::set<std::string> directories_;
};

class OutputFile {
public:
    enum class Outcome { Ready, Skipped, Failed };

    // `mode` is given to a new file (the user's umask already applied). With `noClobber` an
    // existing file is never replaced. The directory a PNG is put into is flushed by `syncs`
    // when given, and at once otherwise.
    OutputFile(mode_t mode, bool noClobber, PendingDirectorySyncs *syncs = nullptr)
        : mode_(mode), noClobber_(noClobber), syncs_(syncs) {}
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" is standard output. `folder`, when not empty, is made first with every missing parent,
    // as mkdir -p does. Failed sets `error`.
    Outcome open(const std::string &path, const std::string &folder, std::string *error);
    int fd() const { return fd_; }
    // Flushes the file to disk and moves it into place. Skipped when, with no-clobber, the
    // destination appeared meanwhile. Failed sets `error`.
    Outcome commit(std::string *error);
    // Removes the temporary file, if any.
    void discard();

private:
    // Sets `message` to what failed and why (then `after`), and discards the temporary file.
    bool fail(const std::string &what, int error, std::string *message, const char *after = "");
    int createTemporary();  // 0, or why not: an errno value, on Windows the system's error code
    bool linkIntoPlace(std::string *error, bool *skipped);
    bool copyIntoExisting(std::string *error);

    mode_t mode_;
    bool noClobber_;
    PendingDirectorySyncs *syncs_;
    std::string path_;       // as given, for messages
    std::string target_;     // the file the PNG becomes, symbolic links resolved
    std::string directory_;  // target_'s directory, ending in "/" (empty for the current one)
    std::string temporary_;  // the temporary file's name while it has one
    int fd_ = -1;
    bool toStdout_ = false;
    bool inPlace_ = false;     // an existing device or pipe, written directly
    bool copyInto_ = false;    // an existing file whose owner a new file cannot take
    bool registered_ = false;  // temporary_ is known to the signal cleanup
};

// The system's words for an errno value. Running out of descriptors is said to be ktview's limit,
// which the user can raise, rather than a fault of the file.
std::string ErrorText(int error);

// A temporary file for data that is read back, which no one else can open and which is gone once
// closed: unnamed in $TMPDIR (or /tmp) on Linux, deleted on close in the temporary folder on
// Windows. -1 with errno set.
int OpenScratchFile();

// Copies `head` and then the rest of the stream `from` into a new scratch file, positioned at its
// start. Returns the file, or -1 with `error` set to an errno value (EFBIG once `limit` bytes
// are reached); `readFailed` tells whether reading `from` failed rather than writing the copy.
int CopyToScratchFile(int from, const std::vector<uint8_t> &head, uint64_t limit, int *error, bool *readFailed);

// Makes `folder` with every missing parent, as mkdir -p does, and remembers those it made for a
// stop to remove when they are left empty (StopAndRemoveTemporaryFiles). False with `error` set
// when one cannot be made.
bool MakeFolders(const std::string &folder, std::error_code *error);

}  // namespace ktview
