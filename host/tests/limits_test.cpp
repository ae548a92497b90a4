// ktview under the resource limits a user or a service may set: each input that a limit stops is
// reported with its exit code, and the rest of the batch goes on. The limits bind an ordinary user
// only (root may pass the process limit), and the sanitizers need more address space than any
// limit set here, so these run as an unprivileged user in the build without sanitizers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "ktview_runner.h"

namespace ktviewtest {
namespace {

std::string Sample(const char *name) { return std::string(kSamplesDir) + "/" + name; }

// An ordinary user to run ktview as, in a directory of its own that it may write; or why not.
struct LimitedRun {
    TempDir dir;
    RunOptions options;
    std::string skip;

    LimitedRun() {
        std::optional<User> user = UnprivilegedUser();
        if (!user) {
            skip = "needs root, to run ktview as a user whom the limits bind";
            return;
        }
        options.user = user;
        chmod(dir.path().c_str(), 0777);
    }
    // Writes `bytes` as an input that the user may read.
    std::string input(const std::string &name, const std::string &bytes) const {
        const std::string path = dir.write(name, bytes);
        chmod(path.c_str(), 0644);
        return path;
    }
};

// A raw PPM of many colours, so that it stays RGB, with rows of 60 MB: more memory than the
// address space allowed holds for the PNG's rows, while the file takes no room on the disk.
std::string WideColourImage(const TempDir &dir) {
    const std::string path = dir.file("wide.ppm");
    const uint64_t width = 20000000, height = 2;
    std::string head = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int colour = 0; colour < 300; ++colour) head += {static_cast<char>(colour), static_cast<char>(colour >> 8), 7};
    { std::ofstream(path, std::ios::binary) << head; }
    const uint64_t size = head.size() - 900 + width * height * 3;
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) return {};
    chmod(path.c_str(), 0644);
    return path;
}

TEST(AddressSpaceLimit, OutOfMemoryFailsThatInputAndTheBatchGoesOn) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit";
    LimitedRun run;
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    const std::string wide = WideColourImage(run.dir);
    ASSERT_FALSE(wide.empty());
    const std::string rings = run.input("rings.pgm", ReadFile(Sample("rings.pgm")));
    run.options.addressSpaceLimit = 150u << 20;
    {
        // One input at a time: only the image that cannot fit fails.
        const std::string out = run.dir.file("out-1/");
        RunResult result = RunKtview({"-j", "1", wide, rings, "-o", out}, run.options);
        EXPECT_EQ(result.exitCode, 9) << result.err;
        EXPECT_EQ(result.errLines(),
                  (std::vector<std::string>{"ktview: " + wide + ": out of memory", "ktview: 1 of 2 inputs failed"}));
        EXPECT_EQ(TempDirEntries(out), std::vector<std::string>{"rings.png"}) << "no temporary file is left";
        EXPECT_EQ(DecodePng(out + "rings.png").pixels,
                  ExpectedPngSamples(ReadThroughFilter(ReadFile(rings), KT_FILE_ID_PGM)));
    }
    {
        // Side by side, the small input may meet the limit too while the large one holds memory:
        // each input either converts whole or is reported out of memory, and nothing aborts.
        const std::string out = run.dir.file("out-4/");
        RunResult result = RunKtview({"-j", "4", wide, rings, "-o", out}, run.options);
        EXPECT_EQ(result.exitCode, 9) << result.err;
        const std::vector<std::string> lines = result.errLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ktview: " + wide + ": out of memory"), lines.end())
            << result.err;
        const std::vector<std::string> written = TempDirEntries(out);
        if (written.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), "ktview: " + rings + ": out of memory"), lines.end())
                << result.err;
            EXPECT_EQ(lines.back(), "ktview: 2 of 2 inputs failed");
        } else {
            EXPECT_EQ(written, std::vector<std::string>{"rings.png"}) << "no temporary file is left";
            EXPECT_EQ(DecodePng(out + "rings.png").pixels,
                      ExpectedPngSamples(ReadThroughFilter(ReadFile(rings), KT_FILE_ID_PGM)));
            EXPECT_EQ(lines.back(), "ktview: 1 of 2 inputs failed");
        }
    }
}

TEST(ProcessLimit, ABatchRunsOnTheThreadsThatCouldStart) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers start threads of their own";
    LimitedRun run;
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    // The user may have this process and no other: no thread starts, for the inputs, for the
    // pieces of the large PNG or for the stop signals.
    run.options.processLimit = 1;
    std::vector<std::string> args = {"-j", "8", "-o", run.dir.file("out/")};
    for (int i = 0; i < 12; ++i) args.push_back(run.input("small-" + std::to_string(i) + ".pgm", NoisePgm(40, i)));
    const std::string large = run.input("large.pgm", NoisePgm(1500));
    args.push_back(large);
    RunResult result = RunKtview(args, run.options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"ktview: warning: only 1 of 8 threads could be started "
                                                          "(Resource temporarily unavailable); the inputs are "
                                                          "converted on those"});
    EXPECT_EQ(TempDirEntries(run.dir.file("out")).size(), 13u);
    EXPECT_EQ(DecodePng(run.dir.file("out/large.png")).pixels,
              ExpectedPngSamples(ReadThroughFilter(ReadFile(large), KT_FILE_ID_PGM)));
}

TEST(FileSizeLimit, APngTooLargeFailsThatInputAndTheBatchGoesOn) {
    LimitedRun run;
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    run.options.fileSizeLimit = 100000;
    const std::string large = run.input("large.pgm", NoisePgm(400));
    const std::string small = run.input("small.pgm", NoisePgm(100));
    const std::string out = run.dir.file("out/");
    RunResult result = RunKtview({"-j", "1", large, small, "-o", out}, run.options);
    EXPECT_EQ(result.exitCode, 9) << result.err;
    EXPECT_EQ(result.errLines(),
              (std::vector<std::string>{"ktview: " + large + ": cannot write " + out + "large.png: File too large",
                                        "ktview: 1 of 2 inputs failed"}));
    EXPECT_EQ(TempDirEntries(out), std::vector<std::string>{"small.png"}) << "no temporary file is left";
    EXPECT_TRUE(DecodePng(out + "small.png").ok);
}

}  // namespace
}  // namespace ktviewtest
