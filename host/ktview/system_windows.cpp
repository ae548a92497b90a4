/*
 * Does the process and file work on Windows through the C runtime and Win32 calls. Descriptor
 * numbers belong to the C runtime, so code that needs a system handle gets it from _get_osfhandle,
 * and the descriptor stays its owner. Both ways of identifying a file end in IdentifyHandle, so an
 * id taken from a path can be compared with one from an open descriptor. A few functions do
 * nothing or return a fixed answer.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <thread>

#include "ktview/system.h"

namespace ktview {
namespace {

bool IdentifyHandle(HANDLE file, FileId *id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) return false;
    *id = FileId{info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    return true;
}

}  // namespace

void OpenClosedStandardStreams() {
    for (int fd : {0, 1, 2}) {
        if (_get_osfhandle(fd) != -1) continue;
        // Opened against its use, so reading 0 or writing 1 and 2 still fails; _dup2 moves it when
        // the runtime chose another number.
        int opened = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

// The C runtime's table of descriptors, which _setmaxstdio widens as far as it goes.
uint64_t DescriptorLimit() { return static_cast<uint64_t>(_getmaxstdio()); }

uint64_t FreeDescriptors() {
    // If this is refused the old table size stays, and the loop and the result go by what
    // _getmaxstdio reports.
    _setmaxstdio(8192);
    uint64_t open = 0;
    for (int fd = 0; fd < _getmaxstdio(); ++fd) open += _get_osfhandle(fd) != -1 ? 1 : 0;
    const uint64_t most = DescriptorLimit();
    return most > open ? most - open : 0;
}

int SyncFile(int fd) { return _commit(fd) == 0 ? 0 : errno; }

// A rename on Windows lasts once the file's own data does.
void SyncDirectory(const std::string &) {}

int ReserveSpace(int, uint64_t) { return kCannotReserve; }

// The C runtime's descriptors have no positioned write: the descriptor is moved there first.
bool WriteAt(int fd, const void *bytes, std::size_t size, uint64_t offset) {
    // The position belongs to the descriptor, so this call moves it, and writes through one
    // descriptor must not overlap in time.
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    const auto *next = static_cast<const char *>(bytes);
    while (size > 0) {
        // _write returns an int, so a larger buffer goes out in pieces of at most INT_MAX bytes.
        const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
        const int n = _write(fd, next, chunk);
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// In text mode the runtime would turn CR LF into LF and take Ctrl-Z as the end of input.
void ReadStandardInputAsBytes() { _setmode(0, _O_BINARY); }

// The library lies beside ktview.exe, built or installed.
std::vector<std::string> FilterFolders() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result as large as the buffer means the path was cut short.
    if (n == 0 || n >= sizeof path) return {};
    const std::string program(path, n);
    const size_t slash = program.find_last_of("\\/");
    return {slash == std::string::npos ? std::string(".") : program.substr(0, slash)};
}

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// Windows files have no mode bits to give; the number only travels to the file writer.
unsigned NewFileMode() { return 0666; }

bool IdentifyFile(const std::string &path, FileId *id) {
    // Access 0 is enough to ask for the identity, and without backup semantics a folder could not
    // be opened.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = IdentifyHandle(file, id);
    CloseHandle(file);
    return known;
}

bool IdentifyOpenFile(int fd, FileId *id) {
    const intptr_t handle = _get_osfhandle(fd);
    // Pipes and consoles are not of the disk type and so get no identity.
    return handle != -1 && GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK &&
           IdentifyHandle(reinterpret_cast<HANDLE>(handle), id);
}

int OpenInputFile(const std::string &path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

bool KindOfInput(int fd, InputKind *kind) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) return false;
    kind->directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
    kind->regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    kind->size = kind->regular ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

void EndNow(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace ktview
