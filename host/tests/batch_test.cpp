// Several inputs convert in parallel into one directory; a bad one is reported and counted, and
// the others are converted all the same.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>

#include "ktview_runner.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

// `type` is the digit of the Netpbm magic number, so 3 and 6 both make a PPM. Tests call this
// again with the same type and seed to get the expected picture, so equal arguments must give
// equal bytes.
std::string Image(int type, uint32_t seed) {
    std::mt19937 rng(seed);
    return kttest::WritePnm(kttest::RandomImage(rng, type, 11, 7, 255));
}

// Compares the PNG's samples with those the filter itself gives for the same bytes, so no expected
// picture is stored. ASSERT_TRUE returns from this helper alone; the calling test goes on to its
// next check.
void ExpectSameAsFilter(const std::string &png, const std::string &netpbm, uint32_t identifier) {
    DecodedPng have = DecodePng(png);
    ASSERT_TRUE(have.ok) << png << ": " << have.error;
    EXPECT_EQ(have.pixels, ExpectedPngSamples(ReadThroughFilter(netpbm, identifier))) << png;
}

TEST(Batch, OneBadFileIsCountedAndTheOthersConvert) {
    TempDir in, out;
    const std::string pbm = Image(4, 1), pgm = Image(2, 2), ppm = Image(6, 3);
    // The header asks for four rows of 4 bytes and just 2 bytes follow, so the data ends inside
    // row 1.
    const std::string bad = "P5\n4 4\n255\n\x01\x02";
    std::vector<std::string> args = {"-j",
                                     "3",
                                     "-o",
                                     out.path(),
                                     in.write("a.pbm", pbm),
                                     in.write("b.pgm", pgm),
                                     in.write("cut.pgm", bad),
                                     in.write("c.ppm", ppm)};
    RunResult run = RunKtview(args);
    EXPECT_EQ(run.exitCode, 8);
    EXPECT_EQ(run.errLines(),
              (std::vector<std::string>{"ktview: " + in.file("cut.pgm") + ": pixel data ends early at row 1 of 4",
                                        "ktview: 1 of 4 inputs failed"}));
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"a.png", "b.png", "c.png"})) << "nothing of the bad file";
    ExpectSameAsFilter(out.file("a.png"), pbm, KT_FILE_ID_PBM);
    ExpectSameAsFilter(out.file("b.png"), pgm, KT_FILE_ID_PGM);
    ExpectSameAsFilter(out.file("c.png"), ppm, KT_FILE_ID_PPM);
}

// The three bad inputs fail in different ways: no Netpbm header, one pixel byte of four, and a
// file that was not created. Their codes differ, so the run falls back to 1.
TEST(Batch, FailuresOfDifferentKindsExitWithOne) {
    TempDir in, out;
    RunResult run = RunKtview({"-o", out.path(), in.write("good.pgm", Image(5, 4)), in.write("text.pgm", "hello"),
                               in.write("cut.pgm", "P5 2 2 255\n\x01"), in.file("missing.pgm")});
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> lines = run.errLines();
    // Three failures and the summary make four lines. Just the last one's text is compared, so the
    // test does not depend on the order in which the failures are reported.
    ASSERT_EQ(lines.size(), 4u) << run.err;
    EXPECT_EQ(lines.back(), "ktview: 3 of 4 inputs failed");
    EXPECT_EQ(out.entries(), std::vector<std::string>{"good.png"});
}

TEST(Batch, ManyInputsOnFewerJobsAllConvert) {
    TempDir in, out;
    // The test does not create this folder, so ktview has to.
    std::vector<std::string> args = {"-j", "2", "-o", out.file("made-by-ktview/")};
    std::vector<std::string> want;
    // Names run from img10 to img21, two digits each, so that name order equals number order and
    // `want` needs no sorting. Even values of i give plain PPMs (3), odd ones raw (6).
    for (int i = 0; i < 12; ++i) {
        std::string name = "img" + std::to_string(10 + i);
        args.push_back(in.write(name + ".ppm", Image(3 + 3 * (i % 2), 20u + static_cast<uint32_t>(i))));
        want.push_back(name + ".png");
    }
    RunResult run = RunKtview(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress line when standard error is not a terminal";
    std::vector<std::string> have;
    for (const std::string &name : TempDirEntries(out.file("made-by-ktview"))) have.push_back(name);
    EXPECT_EQ(have, want);
}

// Both names lead to x.png. The input named first keeps the PNG and the second is refused, which
// the last check confirms by comparing x.png with the first picture.
TEST(Batch, TwoInputsWithOnePngNameAreNotMixedUp) {
    TempDir in, out;
    const std::string first = in.write("x.pgm", Image(5, 8));
    const std::string second = in.write("x.ppm", Image(6, 9));
    RunResult run = RunKtview({"-o", out.path(), first, second});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.errLines(), (std::vector<std::string>{"ktview: " + second + ": its PNG " + out.file("x.png") +
                                                            " is also the PNG of " + first + "; rename one of them",
                                                        "ktview: 1 of 2 inputs failed"}));
    ExpectSameAsFilter(out.file("x.png"), Image(5, 8), KT_FILE_ID_PGM);
}

// The threads of a running process.
size_t ThreadsOf(pid_t pid) {
    // Linux lists one entry per thread under /proc/PID/task. The error_code overloads keep a
    // process that has already ended from causing an exception; the count then stays at what was
    // read so far, or 0.
    size_t threads = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        ++threads;
    }
    return threads;
}

// The most threads a ktview on two cores has at once while every thread that takes one of 40 inputs
// waits for it to open.
size_t ThreadsOnTwoCores(const std::string &jobs, const TempDir &in) {
    // Opening a named pipe for reading blocks until a writer comes, and none does, so a thread
    // that takes an input stays there and can be counted. A result of 0 means that the setup
    // failed, not that no thread ran.
    std::vector<std::string> args = {"-j", jobs, "-o", in.path()};
    for (int i = 0; i < 40; ++i) {
        const std::string fifo = in.file("waits" + std::to_string(i) + ".pgm");
        if (!Exists(fifo) && mkfifo(fifo.c_str(), 0600) != 0) return 0;
        args.push_back(fifo);
    }
    cpu_set_t before, two;
    if (sched_getaffinity(0, sizeof before, &before) != 0) return 0;
    CPU_ZERO(&two);
    // Takes the first two cores that this thread may use: with 1, 4 and 5 allowed, it picks 1 and
    // 4.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++taken;
    }
    // ktview inherits the two cores of the thread that starts it.
    if (CPU_COUNT(&two) < 2 || sched_setaffinity(0, sizeof two, &two) != 0) return 0;
    KtviewProcess ktview(args);
    // The test's own affinity is put back before the check for a failed start, so that the early
    // return below does not leave later tests on two cores.
    sched_setaffinity(0, sizeof before, &before);
    if (!ktview.started()) return 0;
    // Threads start one after another, so the highest of 100 samples, 2 ms apart, is kept rather
    // than a single reading.
    size_t most = 0;
    for (int tick = 0; tick < 100; ++tick) {
        most = std::max(most, ThreadsOf(ktview.pid()));
        usleep(2000);
    }
    // The inputs never open, so ktview would not end by itself. The check is an EXPECT_EQ because
    // ASSERT_EQ cannot stand in a function that returns a value.
    ktview.signal(SIGTERM);
    EXPECT_EQ(ktview.wait().exitCode, 128 + SIGTERM);
    return most;
}

TEST(Batch, MoreJobsThanCoresRunAsManyThreadsAsCores) {
    TempDir in;
    // One job: the main thread converts, beside the threads that are no job's (signals, a
    // sanitizer's runtime).
    const size_t one = ThreadsOnTwoCores("1", in);
    if (one == 0) GTEST_SKIP() << "needs two cores and named pipes";
    // The threads that belong to no job appear in both measurements and cancel out: if one job
    // shows 2 threads, 64 jobs on two cores must show 3.
    EXPECT_EQ(ThreadsOnTwoCores("64", in), one + 1)
        << "two threads convert on two cores, not one for each of 40 inputs";
}

// Inputs enough for every job to run at once, with few descriptors to share.
struct DescriptorLimitCase {
    const char *name;
    unsigned limit;
    unsigned inherited;  // descriptors ktview starts with open
    std::vector<std::string> options;
};

// GoogleTest finds PrintTo through the argument's type, so it has to stay in that type's
// namespace; it prints the case's name in place of its raw bytes.
void PrintTo(const DescriptorLimitCase &c, std::ostream *out) { *out << c.name; }

const DescriptorLimitCase kDescriptorLimits[] = {
    {"AsManyJobsAsDescriptors", 64, 0, {"-j", "64"}},
    {"MostOfThemInheritedOpen", 64, 40, {"-j", "64"}},
    {"OneJobPerCore", 16, 0, {}},
    {"UnderRestartChecks", 32, 0, {"-j", "32", "--check-restart"}},
};

class FewDescriptors : public ::testing::TestWithParam<DescriptorLimitCase> {};

TEST_P(FewDescriptors, AllInputsConvert) {
    const DescriptorLimitCase &c = GetParam();
    TempDir in, out;
    constexpr int kInputs = 300;
    // Every input holds the same picture, so img1000 and img1299, the first and last names, can be
    // checked against one image.
    for (int i = 0; i < kInputs; ++i) in.write("img" + std::to_string(1000 + i) + ".pgm", Image(5, 40u));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {in.path(), "-o", out.path()});
    RunOptions run;
    run.descriptorLimit = c.limit;
    run.inheritedDescriptors = c.inherited;
    RunResult result = RunKtview(args, run);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errLines(), std::vector<std::string>{});
    EXPECT_EQ(out.entries().size(), static_cast<std::size_t>(kInputs));
    ExpectSameAsFilter(out.file("img1000.png"), Image(5, 40u), KT_FILE_ID_PGM);
    ExpectSameAsFilter(out.file("img1299.png"), Image(5, 40u), KT_FILE_ID_PGM);
}

INSTANTIATE_TEST_SUITE_P(Cases, FewDescriptors, ::testing::ValuesIn(kDescriptorLimits), kttest::CaseName());

TEST(FewDescriptors, TooFewForOneJobAreSaidToBeTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, which a limit of 4 leaves it none of";
#endif
    TempDir dir;
    const std::string input = dir.write("in.pgm", Image(5, 41u));
    RunOptions run;
    run.descriptorLimit = 4;  // the standard three and one more
    RunResult result = RunKtview({input, "-o", dir.file("out.png")}, run);
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"ktview: " + input + ": cannot write " + dir.file("out.png") +
                                                          ": Too many open files (ktview may not open enough files at "
                                                          "once: 4; ulimit -n raises the limit)"});
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.pgm"});
}

// The progress line's counts as they were drawn, in order.
struct ProgressCounts {
    unsigned long converted, failed;
};

// Finds the progress text anywhere in the raw output, between the erase sequences. Group 1 is the
// converted count and group 3 the failed one, taken as 0 when that part is absent. A skipped count
// between the two would hide the failed one, so this fits runs without skips.
std::vector<ProgressCounts> ProgressLines(const std::string &terminal) {
    std::vector<ProgressCounts> counts;
    const std::regex line(R"(ktview: \d+ of \d+ inputs: (\d+) converted(, (\d+) failed)?)");
    for (std::sregex_iterator it(terminal.begin(), terminal.end(), line), end; it != end; ++it) {
        counts.push_back({std::stoul((*it)[1]), (*it)[3].matched ? std::stoul((*it)[3]) : 0});
    }
    return counts;
}

// What a terminal shows of a run: the lines written, and each state the progress line was drawn in.
struct Terminal {
    std::vector<std::string> lines;
    std::vector<std::string> progress;
};

// Cuts the output at each erase sequence. In a piece, whatever ends in a newline is a written line
// and the rest is a progress state: "A", an erase, then "B" with a line end gives progress A and
// line B. An erase at the very end yields one empty last piece, which adds nothing.
Terminal ReadTerminal(const std::string &output) {
    static const std::string kErase = "\r\033[K";
    Terminal terminal;
    size_t at = 0;
    while (at <= output.size()) {
        size_t next = output.find(kErase, at);
        std::string piece = output.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::string::size_type end;
        while ((end = piece.find('\n')) != std::string::npos) {
            std::string line = piece.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();  // the pseudo-terminal's line end
            terminal.lines.push_back(line);
            piece.erase(0, end + 1);
        }
        if (!piece.empty()) terminal.progress.push_back(piece);
        if (next == std::string::npos) break;
        at = next + kErase.size();
    }
    return terminal;
}

TEST(Progress, OnlyEverCountsUp) {
    TempDir in, out;
    constexpr int kInputs = 400;
    // Numbers 3, 10 and so on up to 395 are cut short: 57 failures and 343 conversions.
    for (int i = 0; i < kInputs; ++i) {
        // Every seventh input is cut short, so that failures are counted too.
        in.write("img" + std::to_string(1000 + i) + ".pgm", i % 7 == 3 ? "P5 4 4 255\n\x01" : Image(5, 50u));
    }
    RunOptions run;
    run.stderrTerminal = true;
    RunResult result = RunKtview({"-j", "16", in.path(), "-o", out.path()}, run);
    EXPECT_EQ(result.exitCode, 8);
    const std::vector<ProgressCounts> counts = ProgressLines(result.err);
    // With fewer than two drawn states the loop below would compare nothing and pass.
    ASSERT_GE(counts.size(), 2u) << result.err;
    for (std::size_t i = 1; i < counts.size(); ++i) {
        SCOPED_TRACE("progress line " + std::to_string(i));
        EXPECT_GE(counts[i].converted, counts[i - 1].converted);
        EXPECT_GE(counts[i].failed, counts[i - 1].failed);
    }
    EXPECT_EQ(counts.back().converted + counts.back().failed, static_cast<unsigned long>(kInputs));
}

// One job fixes the order, so each state can be foretold exactly. The PNGs of b and d exist
// beforehand and -n skips them; f is cut short. A state drawn twice would appear twice in
// `progress` and fail the comparison.
TEST(Progress, CountsConvertedSkippedAndFailedApartAndDrawsEachStateOnce) {
    TempDir in, out;
    std::vector<std::string> args = {"-v", "-n", "-j", "1", "-o", out.path()};
    for (const char *name : {"a", "b", "c", "d", "e"})
        args.push_back(in.write(name + std::string(".pgm"), Image(5, 7)));
    args.push_back(in.write("f.pgm", "P5 4 4 255\n\x01"));
    out.write("b.png", "kept");
    out.write("d.png", "kept");
    RunOptions run;
    run.stderrTerminal = true;
    RunResult result = RunKtview(args, run);
    EXPECT_EQ(result.exitCode, 8);
    const Terminal terminal = ReadTerminal(result.err);
    const std::vector<std::string> states = {
        "ktview: 1 of 6 inputs: 1 converted",
        "ktview: 2 of 6 inputs: 1 converted, 1 skipped",
        "ktview: 3 of 6 inputs: 2 converted, 1 skipped",
        "ktview: 4 of 6 inputs: 2 converted, 2 skipped",
        "ktview: 5 of 6 inputs: 3 converted, 2 skipped",
        "ktview: 6 of 6 inputs: 3 converted, 2 skipped, 1 failed",
    };
    EXPECT_EQ(terminal.progress, states) << result.err;
    ASSERT_FALSE(terminal.lines.empty()) << result.err;
    EXPECT_EQ(terminal.lines.back(), "ktview: 1 of 6 inputs failed");
    EXPECT_EQ(std::count(terminal.lines.begin(), terminal.lines.end(), terminal.lines.back()), 1);
    EXPECT_EQ(terminal.lines.size(), 7u) << "three written, two skipped, one failure and the summary";
}

// Two inputs whose PNGs are one file, named in different ways, run in a directory that holds a.pgm,
// a.ppm, b.pgm, sub/a.ppm, a link "here" to itself and a folder out/ with a link b.png to a.png.
struct SpellingCase {
    const char *name;
    std::vector<std::string> args;  // DIR is the directory; the first input is a.pgm
    std::string refused;            // the input refused, as given; "" when both convert
    std::string png;                // its PNG, as ktview names it
    std::string written = "a.png";  // the PNG of the first input
};

void PrintTo(const SpellingCase &c, std::ostream *out) { *out << c.name; }

// The last case is the counterpart: equal names in different folders are two PNGs, so both
// convert.
const SpellingCase kSpellings[] = {
    {"DotSlash", {"a.pgm", "./a.ppm"}, "./a.ppm", "./a.png"},
    {"AbsolutePath", {"a.pgm", "DIR/a.ppm"}, "DIR/a.ppm", "DIR/a.png"},
    {"DotDot", {"a.pgm", "sub/../a.ppm"}, "sub/../a.ppm", "sub/../a.png"},
    {"ALinkedDirectory", {"a.pgm", "here/a.ppm"}, "here/a.ppm", "here/a.png"},
    {"ALinkToTheOtherPng", {"-o", "out/", "a.pgm", "b.pgm"}, "b.pgm", "out/b.png", "out/a.png"},
    {"TwoFilesOfOneName", {"a.pgm", "sub/a.ppm"}, "", ""},
};

class OnePngTwoSpellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(OnePngTwoSpellings, IsRefusedAsOneName) {
    const SpellingCase &c = GetParam();
    TempDir dir;
    const std::string first = Image(5, 30), second = Image(6, 31);
    dir.write("a.pgm", first);
    dir.write("a.ppm", second);
    dir.write("b.pgm", second);
    mkdir(dir.file("sub").c_str(), 0755);
    dir.write("sub/a.ppm", second);
    symlink(".", dir.file("here").c_str());
    mkdir(dir.file("out").c_str(), 0755);
    // The link's target is relative to out/ and does not exist when ktview starts, so the two
    // names lead to one file that is yet to be written.
    symlink("a.png", dir.file("out/b.png").c_str());
    // rfind with position 0 tests for a prefix: "DIR/a.ppm" becomes the directory's path followed
    // by "/a.ppm", and other arguments pass unchanged. The path is known just at run time, so the
    // table cannot hold it.
    auto expand = [&](const std::string &a) { return a.rfind("DIR", 0) == 0 ? dir.path() + a.substr(3) : a; };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(expand(a));
    RunOptions run;
    run.workingDirectory = dir.path();
    RunResult result = RunKtview(args, run);
    if (c.refused.empty()) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        ExpectSameAsFilter(dir.file("a.png"), first, KT_FILE_ID_PGM);
        ExpectSameAsFilter(dir.file("sub/a.png"), second, KT_FILE_ID_PPM);
        return;
    }
    EXPECT_EQ(result.exitCode, 9);
    // The two inputs come last, after any options, so the first is second from the end: index 2 in
    // "-o out/ a.pgm b.pgm".
    const std::string firstInput = args[args.size() - 2];
    EXPECT_EQ(result.errLines(),
              (std::vector<std::string>{"ktview: " + expand(c.refused) + ": its PNG " + expand(c.png) +
                                            " is also the PNG of " + firstInput + "; rename one of them",
                                        "ktview: 1 of 2 inputs failed"}));
    ExpectSameAsFilter(dir.file(c.written), first, KT_FILE_ID_PGM);
}

INSTANTIATE_TEST_SUITE_P(Cases, OnePngTwoSpellings, ::testing::ValuesIn(kSpellings), kttest::CaseName());

}  // namespace
}  // namespace ktviewtest
