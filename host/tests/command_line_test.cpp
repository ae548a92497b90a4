// Where ktview writes, what --info and --json say, and --help and --version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "ktview_runner.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

std::string Sample(const char *name) { return std::string(kSamplesDir) + "/" + name; }

TEST(Output, WithoutOItWritesThePngBesideTheInput) {
    TempDir dir;
    const std::string input = dir.write("photo.pgm", ReadFile(Sample("rings.pgm")));
    RunResult run = RunKtview({input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"photo.pgm", "photo.png"}));
    EXPECT_TRUE(DecodePng(dir.file("photo.png")).ok);
}

TEST(Output, StandardOutputGetsTheSameBytesAsAFile) {
    TempDir dir;
    ASSERT_EQ(RunKtview({Sample("checker.pbm"), "-o", dir.file("a.png")}).exitCode, 0);
    RunResult run = RunKtview({Sample("checker.pbm"), "-o", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(dir.file("a.png")));
}

TEST(Output, StandardInputIsReadAndWrittenToStandardOutput) {
    TempDir dir;
    ASSERT_EQ(RunKtview({Sample("plain-bars.ppm"), "-o", dir.file("a.png")}).exitCode, 0);
    RunOptions input;
    input.stdinFile = Sample("plain-bars.ppm");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-"}, std::vector<std::string>{"--check-restart", "-", "-o", "-"}}) {
        RunResult run = RunKtview(args, input);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, ReadFile(dir.file("a.png")));
    }
}

TEST(Output, AnExistingPngIsReplacedWhole) {
    TempDir dir;
    const std::string output = dir.write("out.png", std::string(100000, 'x'));
    chmod(output.c_str(), 0640);
    ASSERT_EQ(RunKtview({Sample("plain-steps.pgm"), "-o", output}).exitCode, 0);
    EXPECT_TRUE(DecodePng(output).ok);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    // A failed conversion leaves the earlier PNG as it was.
    std::string before = ReadFile(output);
    const std::string cut = dir.write("cut.pgm", "P5 3 3 255\n\x01\x02\x03\x04");
    EXPECT_EQ(RunKtview({cut, "-o", output}).exitCode, 8);
    EXPECT_EQ(ReadFile(output), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.pgm", "out.png"}));
}

TEST(Output, ThePngNeverReplacesItsInput) {
    TempDir dir;
    const std::string input = dir.write("odd.png", ReadFile(Sample("rings.pgm")));
    RunResult run = RunKtview({input});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.errLines(), std::vector<std::string>{"ktview: " + input +
                                                       ": its PNG would replace the input itself; name another "
                                                       "output with -o"});
    EXPECT_EQ(ReadFile(input), ReadFile(Sample("rings.pgm")));
}

TEST(Output, ADirectoryAsOutputTakesTheInputsName) {
    TempDir dir;
    RunResult run = RunKtview({Sample("deep-colours.ppm"), "-o", dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"deep-colours.png"});
}

TEST(Info, DescribesTheFilterOnceAndEachFile) {
    TempDir dir;
    const std::string cut = dir.write("cut.ppm", "P6 2 2 255\n");
    RunResult run = RunKtview({"--info", Sample("plain-steps.pgm"), Sample("checker.pbm"), dir.file("none.pgm")});
    EXPECT_EQ(run.exitCode, 4);
    const std::string &out = run.out;
    EXPECT_EQ(out.find("filter "), 0u);
    EXPECT_NE(out.find("  file identifiers  1588 PBM, 1589 PGM, 1590 PPM (queries 6 and 7)\n"), std::string::npos);
    EXPECT_NE(out.find("  restart record    8 bytes (query 1)\n"), std::string::npos);
    EXPECT_NE(out.find("  signature         0x4B54504E (query 12)\n"), std::string::npos);
    EXPECT_NE(out.find(Sample("plain-steps.pgm") +
                       "\n  identifier        1589 (PGM)\n  file info         4, 0x00030100, \"Pgm\"\n"
                       "  image             32 x 8 pixels, grey, 4 bits per pixel\n"
                       "  image info        52 2 32 8 32 1 4 1 0 0 0 0 0\n  bytes per row     16\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  image             100 x 60 pixels, bilevel, 1 is black, 1 bit per pixel\n"
                       "  image info        52 68 100 60 100 1 1 1 0 0 0 0 0\n  bytes per row     13\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  error             cannot open: No such file or directory\n"), std::string::npos);
    EXPECT_EQ(run.errLines(),
              std::vector<std::string>{"ktview: " + dir.file("none.pgm") + ": cannot open: No such file or directory"});
    // --info reads no pixel data, so a file without any is described all the same.
    EXPECT_EQ(RunKtview({"--info", cut}).exitCode, 0);
}

TEST(Info, JsonSaysTheSame) {
    TempDir dir;
    const std::string bad = dir.write("bad\"name.pgm", "P2 1 1 0\n0\n");
    RunResult run = RunKtview({"--json", Sample("deep-colours.ppm"), bad});
    EXPECT_EQ(run.exitCode, 7);
    const std::string &out = run.out;
    EXPECT_EQ(out.front(), '{');
    EXPECT_EQ(out.substr(out.size() - 2), "}\n");
    for (const char *want : {"\"saveDataSize\": 8,", "\"identifiers\": [1588, 1589, 1590],", "\"signature\": 1263816782,",
                             "\"ok\": true", "\"identifier\": 1590",
                             "\"fileInfo\": {\"format\": 4, \"formatVersion\": 196864, \"typeName\": \"Ppm\"}",
                             "\"imageInfo\": {\"size\": 52, \"pixelKind\": 16, \"width\": 96, \"height\": 48, "
                             "\"rowWidth\": 96, \"planes\": 1, \"bitsPerPixel\": 24, \"sections\": 1, "
                             "\"reserved\": [0, 0, 0, 0, 0]}",
                             "\"bytesPerRow\": 288", "\"ok\": false", "\"exitCode\": 7",
                             "\"error\": \"the filter refuses the file: its maxval is 0\"", "bad\\\"name.pgm"}) {
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    }
}

TEST(Help, HelpAndVersionSayWhatTheyShould) {
    RunResult help = RunKtview({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.find("Usage: ktview [OPTION]... INPUT...\n"), 0u);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
    for (const char *option : {"--output", "--jobs", "--filter", "--id", "--rows-per-call", "--check-restart",
                               "--trace", "--info", "--json", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    RunResult version = RunKtview({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.find("ktview " KTPNM_VERSION "\nfilter "), 0u) << version.out;
}

TEST(DefaultFilter, IsTheLibraryBesideTheTool) {
    RunResult run = RunKtview({"--info", Sample("rings.pgm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find(std::string("filter ") + KTVIEW_DIR + "/libktpnm.so.1\n"), 0u) << run.out;
}

}  // namespace
}  // namespace ktviewtest
