// Running ktview as a user does, and reading back what it wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ktpnm.h"
#include "support/pnm_writer.h"

namespace ktviewtest {

struct RunResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    std::vector<std::string> errLines() const;
};

// An unprivileged account to run ktview as.
struct User {
    uid_t uid;
    gid_t gid;
};

struct RunOptions {
    std::string stdinFile;                  // empty: /dev/null
    std::optional<std::string> stdinBytes;  // written to ktview through a pipe, in place of stdinFile
    bool stdinPipe = false;                 // a pipe that the caller writes (KtviewProcess::input)
    bool stdinTerminal = false;             // a pseudo-terminal, in place of stdinFile
    std::string stdoutFile;                 // empty: captured in RunResult::out
    bool stdoutPipe = false;                // standard output is a pipe, read into RunResult::out
    std::size_t stdoutReadLimit = 0;        // with stdoutPipe: close it after this many bytes (0: read all)
    std::vector<std::pair<std::string, std::string>> environment;  // added to ktview's environment
    std::optional<User> user;                                      // run as this user (through setpriv; needs root)
    bool stderrTerminal = false;        // standard error is a pseudo-terminal, whose output RunResult::err holds
    unsigned descriptorLimit = 0;       // the most descriptors ktview may have open (soft and hard); 0: as the test
    uint64_t addressSpaceLimit = 0;     // the bytes of address space ktview may map; 0: as the test
    unsigned processLimit = 0;          // the processes and threads its user may have; 0: as the test
    uint64_t fileSizeLimit = 0;         // the largest file it may write, in bytes; 0: as the test
    unsigned inheritedDescriptors = 0;  // descriptors ktview starts with open beyond the standard ones
    std::vector<int> closed;            // standard descriptors ktview starts without
    std::string workingDirectory;       // empty: the test's own
    std::string program;                // a copy of ktview to run; empty: the one built
};

// ktview started with `args` (no shell is involved), until wait() collects it.
class KtviewProcess {
public:
    KtviewProcess(const std::vector<std::string> &args, const RunOptions &options = {});
    ~KtviewProcess();
    KtviewProcess(const KtviewProcess &) = delete;
    KtviewProcess &operator=(const KtviewProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it has not ended yet.
    bool running() const;
    pid_t pid() const { return pid_; }
    // The write end of standard input with RunOptions::stdinPipe; -1 otherwise.
    int input() const { return input_; }
    // Writes all of `bytes` to standard input; false when ktview stopped reading.
    bool feed(const std::string &bytes);
    void closeInput();
    void signal(int number);
    RunResult wait();

private:
    std::string dir_;
    pid_t pid_ = -1;
    int input_ = -1;
    int inputController_ = -1;  // the controlling side of a terminal that standard input is
    int output_ = -1;           // the read end of a standard output pipe
    std::size_t outputLimit_ = 0;
    std::thread terminalReader_;  // drains the terminal that standard error is
    std::string terminalOutput_;
    bool captureOut_ = true;
};

// Runs the built ktview with `args` and waits for it.
RunResult RunKtview(const std::vector<std::string> &args, const RunOptions &options = {});

// The account tests run ktview as to be an ordinary user, when they run as root and can switch
// to it; none otherwise.
std::optional<User> UnprivilegedUser();
bool RunningAsRoot();

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string write(const std::string &name, const std::string &bytes) const;
    std::vector<std::string> entries() const;  // names, sorted, including hidden ones

private:
    std::string path_;
};

// A tmpfs of a few KiB, for a disk that fills, mounted on a fresh directory. It is mounted in a
// mount namespace of the test process's own (which the ktview it starts shares), so it never
// outlives the test; it needs root, and reason() says why there is none otherwise.
class SmallFileSystem {
public:
    explicit SmallFileSystem(unsigned kib);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }
    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::vector<std::string> entries() const { return dir_.entries(); }

private:
    TempDir dir_;
    std::string reason_;
};

std::string ReadFile(const std::string &path);
// The names in a directory, sorted.
std::vector<std::string> TempDirEntries(const std::string &path);
bool Exists(const std::string &path);

// A PNG decoded with libpng: the header's bit depth and colour type, and every pixel as 8-bit RGB
// (grey and palette entries expanded exactly: 1-bit grey as 0 or 255, 4-bit grey as value x 17).
struct DecodedPng {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    int bitDepth = 0;
    int colourType = -1;
    int paletteEntries = 0;           // of the PLTE chunk, if any
    std::vector<std::string> chunks;  // the chunk types in order
    int channels = 0;
    std::vector<uint8_t> pixels;  // rows of width x 3 bytes
};
DecodedPng DecodePng(const std::string &path);

// What the filter delivers for a file opened with `identifier`, driven directly: the image
// description and every row, or an empty list when the read fails.
struct FilterRows {
    bool ok = false;
    uint32_t pixelKind = 0, width = 0, height = 0, bitsPerPixel = 0;
    std::vector<std::vector<uint8_t>> rows;
};
FilterRows ReadThroughFilter(const std::string &bytes, uint32_t identifier);

// The 8-bit RGB pixels a PNG of those rows must decode to: PBM bits inverted (1 is black), PGM
// bilevel bits as they are (1 is white), 4-bit grey scaled by 17, grey repeated in each channel.
std::vector<uint8_t> ExpectedPngSamples(const FilterRows &rows);

// An image of the variant whose pixel (x, y) is `pixel(x, y)`: one sample, or three for PPM.
using PixelAt = std::function<std::vector<uint32_t>(uint32_t x, uint32_t y)>;
kttest::PnmImage ImageOf(int type, uint32_t width, uint32_t height, uint32_t maxval, const PixelAt &pixel);

// A raw PGM of random samples, whose PNG is hardly smaller than its pixels; `seed` picks them.
std::string NoisePgm(uint32_t side, uint32_t seed = 0);

// Whether ktview and the tests run under the sanitizers, which take more address space than any
// limit a test would set and start threads of their own.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

extern const char kSamplesDir[];
extern const char kFilterLibrary[];
extern const char kFakeFilterLibrary[];

}  // namespace ktviewtest
