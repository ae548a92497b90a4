#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "ktview/system.h"

namespace ktview {
namespace {

// The volume and index that tell a file apart; false when the file cannot be opened.
bool FileIdentity(const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

void CloseFile(int fd) { _close(fd); }

void RemoveFileNow(const char *path) { _unlink(path); }

void OpenClosedStandardStreams() {
    for (int fd : {0, 1, 2}) {
        if (_get_osfhandle(fd) != -1) continue;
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

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// Windows files have no mode bits to give; the number only travels to the file writer.
unsigned NewFileMode() { return 0666; }

bool SameFile(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return FileIdentity(a, &x) && FileIdentity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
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
