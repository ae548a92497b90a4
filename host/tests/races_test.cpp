// What ktview keeps whole when it is stopped or raced, tried many times in each test: a stop signal
// while a PNG is copied into an existing file, a stop signal or SIGKILL while a batch puts PNGs in
// place on several threads, and two ktviews copying into one file. Every PNG is the old file,
// whole, or the new one, whole, and no temporary file is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "ktview_runner.h"
#include "support/named_case.h"

namespace ktviewtest {
namespace {

const std::string kOld = "an older file, not a PNG";
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// An existing PNG that ktview must write into: the user's own file in a directory they may not
// write, as root arranges it.
struct CopyInto {
    TempDir dir;
    User user;
    std::string output;

    explicit CopyInto(const User &u) : user(u), output(dir.file("out.png")) {}
    void reset() {
        chmod(dir.path().c_str(), 0755);
        dir.write("out.png", kOld);
        chown(output.c_str(), user.uid, user.gid);
        chmod(output.c_str(), 0644);
        chmod(dir.path().c_str(), 0555);
    }
};

// Where the test inputs lie, readable by the user ktview runs as.
std::string ReadableInput(const TempDir &dir, const std::string &name, const std::string &bytes) {
    chmod(dir.path().c_str(), 0755);
    const std::string path = dir.write(name, bytes);
    chmod(path.c_str(), 0644);
    return path;
}

// The PNG ktview writes for `input` into a new file.
std::string ReferencePng(const std::string &input) {
    TempDir dir;
    EXPECT_EQ(RunKtview({input, "-o", dir.file("reference.png")}).exitCode, 0);
    return ReadFile(dir.file("reference.png"));
}

TEST(StopSignal, ThatComesDuringACopyIntoAnExistingFileWaitsForItsEnd) {
    std::optional<User> user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root, to run ktview as a user who may write the PNG but not its directory";
    TempDir in;
    const std::string input = ReadableInput(in, "noise.pgm", NoisePgm(1500));
    const std::string png = ReferencePng(input);
    CopyInto target(*user);
    RunOptions options;
    options.user = user;
    unsigned stoppedDuringTheCopy = 0;
    for (unsigned run = 0; run < 12; ++run) {
        const int number = kStopSignals[run % 3];
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(number));
        target.reset();
        struct stat before {};
        stat(target.output.c_str(), &before);
        KtviewProcess ktview({input, "-o", target.output}, options);
        ASSERT_TRUE(ktview.started());
        // The copy begins with room made for the new PNG, or its first bytes: the signal comes then.
        bool copying = false;
        for (struct stat now{}; !copying && ktview.running();) {
            copying = stat(target.output.c_str(), &now) == 0 &&
                      (now.st_blocks != before.st_blocks || now.st_size != before.st_size);
        }
        ktview.signal(number);
        RunResult result = ktview.wait();
        if (result.exitCode == 128 + number && copying) ++stoppedDuringTheCopy;
        EXPECT_TRUE(result.exitCode == 128 + number || result.exitCode == 0) << result.exitCode << " " << result.err;
        EXPECT_TRUE(ReadFile(target.output) == png) << "the new PNG is whole";
        EXPECT_EQ(target.dir.entries(), std::vector<std::string>{"out.png"});
    }
    EXPECT_GT(stoppedDuringTheCopy, 0u) << "no signal came during a copy";
}

TEST(TwoKtviews, CopyingIntoOneFileLeaveOneOfTheirPngsWhole) {
    std::optional<User> user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root, to run ktview as a user who may write the PNG but not its directory";
    TempDir in;
    // Of one size, so that the copies come at about the same time, and PNGs of two sizes.
    std::string quieter = NoisePgm(2000, 2);
    std::fill(quieter.end() - 1600000, quieter.end(), '\0');
    const std::string inputs[] = {ReadableInput(in, "a.pgm", NoisePgm(2000, 1)), ReadableInput(in, "b.pgm", quieter)};
    const std::string pngs[] = {ReferencePng(inputs[0]), ReferencePng(inputs[1])};
    CopyInto target(*user);
    RunOptions options;
    options.user = user;
    for (unsigned run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        target.reset();
        KtviewProcess a({inputs[0], "-o", target.output}, options);
        KtviewProcess b({inputs[1], "-o", target.output}, options);
        RunResult first = a.wait(), second = b.wait();
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(second.exitCode, 0) << second.err;
        const std::string bytes = ReadFile(target.output);
        EXPECT_TRUE(bytes == pngs[0] || bytes == pngs[1]) << "one of the two PNGs, whole, and nothing after it";
        EXPECT_EQ(target.dir.entries(), std::vector<std::string>{"out.png"});
    }
}

// A batch into a directory, half of whose PNGs exist already (so that they are replaced by
// renaming), stopped at a moment drawn from the time a whole batch takes.
struct BatchStopCase {
    const char *name;
    int number;
    bool oneProcess;  // the user may start no thread: ktview runs on one, its stops taken by a handler
};

void PrintTo(const BatchStopCase &c, std::ostream *out) { *out << c.name; }

const BatchStopCase kBatchStops[] = {
    {"Terminate", SIGTERM, false},
    {"Interrupt", SIGINT, false},
    {"Kill", SIGKILL, false},
    {"TerminateWithoutThreads", SIGTERM, true},
};

class BatchStop : public ::testing::TestWithParam<BatchStopCase> {};

// Whether the file system of `directory` has unnamed files, which ktview links straight to their
// name; elsewhere a temporary file has a name from the start, which SIGKILL leaves behind.
bool HasUnnamedFiles(const std::string &directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST_P(BatchStop, LeavesEveryPngOldOrNewAndNoTemporaryFile) {
    const BatchStopCase &c = GetParam();
    RunOptions options;
    if (c.oneProcess) {
        if (kSanitized) GTEST_SKIP() << "the sanitizers start threads of their own";
        options.user = UnprivilegedUser();
        if (!options.user) GTEST_SKIP() << "needs root, to run ktview as a user whom the process limit binds";
        options.processLimit = 1;
    }
    TempDir in, out;
    if (c.number == SIGKILL && !HasUnnamedFiles(out.path())) GTEST_SKIP() << "the file system has no unnamed files";
    chmod(out.path().c_str(), 0777);
    constexpr int kInputs = 48;
    std::vector<std::string> names;
    for (int i = 0; i < kInputs; ++i) {
        names.push_back("in-" + std::to_string(i));
        ReadableInput(in, names.back() + ".pgm", NoisePgm(60, static_cast<uint32_t>(i)));
    }
    const std::vector<std::string> args = {"-j", "8", in.path(), "-o", out.path() + "/"};
    auto reset = [&] {
        for (const std::string &entry : out.entries()) unlink(out.file(entry).c_str());
        // Replaced by renaming, but for SIGKILL, which only new files outlive without a trace.
        for (int i = 0; c.number != SIGKILL && i < kInputs; i += 2) {
            chmod(out.write(names[i] + ".png", kOld).c_str(), 0666);
        }
    };
    reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunKtview(args, options).exitCode, 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    std::vector<std::string> pngs;
    for (const std::string &name : names) pngs.push_back(ReadFile(out.file(name + ".png")));

    std::mt19937 rng(static_cast<unsigned>(c.number));
    unsigned stopped = 0;
    for (unsigned run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        reset();
        KtviewProcess ktview(args, options);
        ASSERT_TRUE(ktview.started());
        std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.1, 1.0)(rng));
        ktview.signal(c.number);
        const RunResult result = ktview.wait();
        if (result.exitCode == 128 + c.number) ++stopped;
        EXPECT_TRUE(result.exitCode == 128 + c.number || result.exitCode == 0) << result.exitCode << " " << result.err;
        for (const std::string &entry : out.entries()) {
            EXPECT_NE(entry.rfind(".ktview-", 0), 0u) << "a temporary file is left: " << entry;
        }
        for (int i = 0; i < kInputs; ++i) {
            const std::string path = out.file(names[i] + ".png");
            if (!Exists(path)) continue;
            const std::string bytes = ReadFile(path);
            EXPECT_TRUE(bytes == pngs[i] || (bytes == kOld && i % 2 == 0)) << path << " is neither old nor new";
        }
    }
    EXPECT_GT(stopped, 0u) << "no run was stopped before its end";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchStop, ::testing::ValuesIn(kBatchStops), kttest::CaseName());

}  // namespace
}  // namespace ktviewtest
