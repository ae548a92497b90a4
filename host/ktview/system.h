// What ktview needs of the operating system beyond the standard library, one file for each
// platform (system_linux.cpp, system_windows.cpp, chosen by CMake): the standard descriptors at
// start and standard input read as bytes, the limit on descriptors, flushing to disk, reserving
// space in a file and writing at an offset, the folders the filter library is looked for in, the
// processors, the mode of a new file, telling files apart, opening and telling inputs apart, and
// ending at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktview {

// Gives each of standard input, output and error that is closed the null device, so that files
// ktview opens never take their numbers and its messages never land in a PNG. Each is opened for
// the direction it is not used in: reading a closed standard input and writing a closed standard
// output still fail, while messages to a closed standard error just go nowhere.
void OpenClosedStandardStreams();

// How many more descriptors ktview may open: its limit, first raised as far as it may be, less
// those open now.
uint64_t FreeDescriptors();

// The limit on descriptors open at once, for messages.
uint64_t DescriptorLimit();

// Flushes a file's data to disk. Returns 0, or an errno value.
int SyncFile(int fd);

// Makes the names linked or renamed into `directory` ("" for the current one) last through a
// crash. A failure loses nothing that the files' own flush did not already keep, so none is told.
void SyncDirectory(const std::string &directory);

// Reserves disk space for the first `size` bytes of the file without changing its size, so that
// writing them later cannot run out of space. Returns 0, an errno value, or kCannotReserve where
// the file system reserves no space ahead.
constexpr int kCannotReserve = -1;
int ReserveSpace(int fd, uint64_t size);

// Writes all `size` bytes at `offset` of a file, wherever its descriptor stands. False with errno
// set when a write fails.
bool WriteAt(int fd, const void *bytes, std::size_t size, uint64_t offset);

// Standard input is read as the bytes it holds: no line ends translated, no end-of-file byte.
void ReadStandardInputAsBytes();

// The folders ktview looks in for the filter library before the loader's own search: its own
// folder, and where the library lies from there once installed.
std::vector<std::string> FilterFolders();

// Processors this process may run on, at least 1.
unsigned CoreCount();

// The mode a new file is given: read and write for all, less the user's file creation mask.
unsigned NewFileMode();

// What tells one existing file from every other: its device and inode on Linux, its volume's
// serial number and its file index on Windows.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator<(const FileId &other) const {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};

// The file `path` leads to, links followed; false when there is none.
bool IdentifyFile(const std::string &path, FileId *id);
// The file an open descriptor reads; false when it is no file (a pipe, a terminal).
bool IdentifyOpenFile(int fd, FileId *id);

// Opens an input for reading, never as the controlling terminal; -1 with errno set.
int OpenInputFile(const std::string &path);

// What an open descriptor is; false with errno set when it cannot be told.
struct InputKind {
    bool directory = false;
    bool regular = false;
    uint64_t size = 0;  // of a regular file
};
bool KindOfInput(int fd, InputKind *kind);

// Ends the process at once with `code`, from any thread or handler, running no destructor.
[[noreturn]] void EndNow(int code);

}  // namespace ktview
