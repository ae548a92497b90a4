#include "ktview_runner.h"

#include <fcntl.h>
#include <png.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "layer/descriptor.h"
#include "layer/session.h"
#include "support/filter_session.h"

extern char **environ;

namespace ktviewtest {

const char kSamplesDir[] = KTPNM_SOURCE_DIR "/samples";
const char kFilterLibrary[] = KTPNM_LIBRARY_PATH;
const char kFakeFilterLibrary[] = FAKE_FILTER_PATH;

std::vector<std::string> RunResult::errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ktview-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
    std::string path = file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::string> TempDir::entries() const { return TempDirEntries(path_); }

std::vector<std::string> TempDirEntries(const std::string &path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(path, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

SmallFileSystem::SmallFileSystem(unsigned kib) {
    if (!RunningAsRoot()) {
        reason_ = "mounting a small file system needs root";
        return;
    }
    // Mounts made from here on stay in this process and what it starts. A change of propagation
    // ignores the type, but the kernel interface still takes a string there, and a null one is a fault
    // to checkers that read every argument.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason_ = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted()) umount2(dir_.path().c_str(), MNT_DETACH);
}

namespace {

// A pseudo-terminal's far side, for a standard input that is a terminal.
int OpenTerminal(int *controller) {
    *controller = posix_openpt(O_RDWR | O_NOCTTY);
    if (*controller < 0 || grantpt(*controller) != 0 || unlockpt(*controller) != 0) return -1;
    const char *name = ptsname(*controller);
    return name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
}

}  // namespace

KtviewProcess::KtviewProcess(const std::vector<std::string> &args, const RunOptions &options) {
    // A ktview that stops reading early is no reason for the test to die.
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/ktview-run-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0777);  // also for a ktview that runs as another user
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int stdinRead = -1, terminal = -1, controller = -1;
    if (options.stdinBytes || options.stdinPipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        stdinRead = ends[0];
        input_ = ends[1];
        posix_spawn_file_actions_adddup2(&actions, stdinRead, 0);
    } else if (options.stdinTerminal) {
        terminal = OpenTerminal(&controller);
        if (terminal < 0) std::abort();
        posix_spawn_file_actions_adddup2(&actions, terminal, 0);
    } else {
        const std::string in = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    }
    captureOut_ = options.stdoutFile.empty() && !options.stdoutPipe;
    const std::string out = captureOut_ ? dir_ + "/out" : options.stdoutFile;
    const std::string err = dir_ + "/err";
    int stdoutWrite = -1;
    if (options.stdoutPipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        output_ = ends[0];
        stdoutWrite = ends[1];
        outputLimit_ = options.stdoutReadLimit;
        posix_spawn_file_actions_adddup2(&actions, stdoutWrite, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    int errorTerminal = -1, errorController = -1;
    if (options.stderrTerminal) {
        errorTerminal = OpenTerminal(&errorController);
        if (errorTerminal < 0) std::abort();
        posix_spawn_file_actions_adddup2(&actions, errorTerminal, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    // ktview starts with the descriptors a test gives it and no others the test runner may hold.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    for (unsigned i = 0; i < options.inheritedDescriptors; ++i) {
        posix_spawn_file_actions_addopen(&actions, static_cast<int>(10 + i), "/dev/null", O_RDONLY, 0);
    }
    for (int fd : options.closed) posix_spawn_file_actions_addclose(&actions, fd);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }

    std::vector<std::string> argStrings;
    if (options.user) {
        argStrings = {"/usr/bin/setpriv", "--reuid=" + std::to_string(options.user->uid),
                      "--regid=" + std::to_string(options.user->gid), "--clear-groups", "--"};
    }
    // Each limit soft and hard, set by prlimit once it runs as the user, so that it binds.
    std::vector<std::string> limits;
    auto limit = [&limits](const char *name, uint64_t value) {
        if (value != 0)
            limits.push_back(std::string("--") + name + "=" + std::to_string(value) + ":" + std::to_string(value));
    };
    limit("nofile", options.descriptorLimit);
    limit("as", options.addressSpaceLimit);
    limit("nproc", options.processLimit);
    limit("fsize", options.fileSizeLimit);
    if (!limits.empty()) {
        argStrings.emplace_back("/usr/bin/prlimit");
        argStrings.insert(argStrings.end(), limits.begin(), limits.end());
        argStrings.emplace_back("--");
    }
    argStrings.emplace_back(options.program.empty() ? std::string(KTVIEW_PATH) : options.program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char **e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const auto &[name, value] : options.environment) envStrings.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // ktview starts as from a shell at a terminal, every signal at its default and none blocked,
    // whatever the suite inherited: run under nohup or in a background job, SIGHUP or SIGINT would
    // otherwise come to ktview ignored, and ktview rightly keeps an ignored signal ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t every, none;
    sigfillset(&every);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {stdinRead, terminal, stdoutWrite, errorTerminal}) {
        if (fd >= 0) ::close(fd);
    }
    if (errorController >= 0) {
        // Read as it comes, so that ktview never waits on a full terminal; it ends when the
        // last holder of the terminal's far side has closed it.
        terminalReader_ = std::thread([this, errorController] {
            char buffer[4096];
            for (;;) {
                ssize_t n = ::read(errorController, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                terminalOutput_.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(errorController);
        });
    }
    // Kept open while ktview runs: a terminal whose controlling side is closed is hung up, and
    // is no terminal to isatty().
    inputController_ = controller;
    if (options.stdinBytes) {
        feed(*options.stdinBytes);
        closeInput();
    }
}

KtviewProcess::~KtviewProcess() {
    if (pid_ > 0) wait();
    closeInput();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool KtviewProcess::feed(const std::string &bytes) { return kthost::WriteAll(input_, bytes.data(), bytes.size()); }

void KtviewProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

bool KtviewProcess::running() const {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
           info.si_pid == 0;
}

// Waits for the end without reaping and with the input still open: a signal may reach a program
// late (under valgrind it waits for the next system call), and an end of input closed before it
// came would be seen first. A ktview that outlives the signal by two minutes is killed, so that
// the test fails on its exit status instead of waiting for ever.
void KtviewProcess::signal(int number) {
    if (pid_ <= 0 || kill(pid_, number) != 0) return;
    for (int tick = 0; tick < 12000; ++tick) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid != 0) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
}

RunResult KtviewProcess::wait() {
    RunResult result;
    closeInput();
    if (output_ >= 0) {
        char buffer[4096];
        for (;;) {
            std::size_t want = sizeof buffer;
            if (outputLimit_ > 0) want = std::min(want, outputLimit_ - result.out.size());
            if (want == 0) break;
            ssize_t n = ::read(output_, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(output_);
        output_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    if (inputController_ >= 0) ::close(inputController_);
    inputController_ = -1;
    if (captureOut_) result.out = ReadFile(dir_ + "/out");
    if (terminalReader_.joinable()) {
        terminalReader_.join();
        result.err = terminalOutput_;
    } else {
        result.err = ReadFile(dir_ + "/err");
    }
    return result;
}

RunResult RunKtview(const std::vector<std::string> &args, const RunOptions &options) {
    return KtviewProcess(args, options).wait();
}

bool RunningAsRoot() { return geteuid() == 0; }

std::optional<User> UnprivilegedUser() {
    if (!RunningAsRoot() || access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
    return User{nobody->pw_uid, nobody->pw_gid};
}

DecodedPng DecodePng(const std::string &path) {
    DecodedPng png;
    std::string bytes = ReadFile(path);
    if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) {
        png.error = "not a PNG";
        return png;
    }
    // IHDR follows the 8-byte signature and the chunk's length and type.
    png.bitDepth = static_cast<uint8_t>(bytes[24]);
    png.colourType = static_cast<uint8_t>(bytes[25]);
    // Each chunk: a 4-byte length, the type, the data and a 4-byte CRC.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length =
            static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) << 24 | static_cast<uint8_t>(bytes[at + 1]) << 16 |
                                  static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
        png.chunks.push_back(bytes.substr(at + 4, 4));
        if (png.chunks.back() == "PLTE") png.paletteEntries = static_cast<int>(length / 3);
        at += 12 + size_t{length};
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png.error = image.message;
        return png;
    }
    // Every layout as RGB, so that grey, palette and colour PNGs of the same pixels compare equal.
    image.format = PNG_FORMAT_RGB;
    png.channels = 3;
    png.width = image.width;
    png.height = image.height;
    png.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr)) {
        png.error = image.message;
        png_image_free(&image);
        return png;
    }
    png.ok = true;
    return png;
}

FilterRows ReadThroughFilter(const std::string &bytes, uint32_t identifier) {
    FilterRows out;
    kttest::FilterSession session(bytes);
    if (session.readAll(identifier) != 0) return out;
    for (const kttest::SoEvent &event : session.so.events()) {
        if (event.call != kttest::SoCall::SetImageInfo) continue;
        out.pixelKind = event.info.pixelKind;
        out.width = event.info.width;
        out.height = event.info.height;
        out.bitsPerPixel = event.info.bitsPerPixel;
    }
    out.rows = session.so.rows();
    out.ok = true;
    return out;
}

std::vector<uint8_t> ExpectedPngSamples(const FilterRows &rows) {
    const kthost::PixelKindFacts *facts = kthost::FindPixelKind(rows.pixelKind);
    const bool colour = facts != nullptr && facts->samplesPerPixel == 3;
    const bool oneIsBlack = facts != nullptr && facts->oneIsBlack;
    std::vector<uint8_t> samples;
    for (const std::vector<uint8_t> &row : rows.rows) {
        if (colour) {
            samples.insert(samples.end(), row.begin(), row.begin() + rows.width * 3);
            continue;
        }
        for (uint32_t x = 0; x < rows.width; ++x) {
            uint8_t grey = 0;
            if (rows.bitsPerPixel == 8) {
                grey = row[x];
            } else if (rows.bitsPerPixel == 4) {
                grey = static_cast<uint8_t>((row[x / 2] >> (x % 2 == 0 ? 4 : 0) & 0x0F) * 17);
            } else {
                bool set = (row[x / 8] >> (7 - x % 8) & 1) != 0;
                bool white = oneIsBlack ? !set : set;
                grey = white ? 255 : 0;
            }
            samples.insert(samples.end(), 3, grey);
        }
    }
    return samples;
}

std::string NoisePgm(uint32_t side, uint32_t seed) {
    std::mt19937 rng(side + seed);
    return kttest::WritePnm(kttest::RandomImage(rng, 5, side, side, 255));
}

kttest::PnmImage ImageOf(int type, uint32_t width, uint32_t height, uint32_t maxval, const PixelAt &pixel) {
    kttest::PnmImage image;
    image.type = type;
    image.width = width;
    image.height = height;
    image.maxval = maxval;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t sample : pixel(x, y)) image.samples.push_back(sample);
        }
    }
    return image;
}

}  // namespace ktviewtest
