// Every kind of failure gives one line naming the file in a user's words, its own exit code, and
// no PNG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "ktview_runner.h"
#include "support/named_case.h"

namespace ktviewtest {
namespace {

// Runs ktview on inputs, options and filter libraries it has to refuse, and checks the exit code,
// the error text and usually that no output file appears. Cases that differ only in file bytes and
// options are rows of a table run by one parameterized test; failures that need a special file,
// device, command line or library have tests of their own. The tests share no state. Exit codes
// are grouped by cause: 2 usage, 3 filter library, 4 unreadable input, 5 and 6 not a supported
// Netpbm file, 7 refused by the filter, 8 pixel data too short, 9 no PNG possible. Most messages
// are compared whole, so rewording one in ktview means changing it here too.
struct ErrorCase {
    const char *name;
    std::string content;             // the input file's bytes
    std::vector<std::string> extra;  // options before the input
    int exitCode;
    std::string message;        // what follows "ktview: FILE: "
    // The default initializer lets table rows leave this out; empty means that no --filter option
    // is passed.
    std::string fakeMode = {};  // run against the misbehaving filter in this mode
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside ErrorCase.
// Without it a failure would dump the raw bytes of the struct.
void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.name; }

std::string RawPgmCutShort() {
    // At maxval 255 a raw sample takes one byte, so a row is 4 bytes and the whole image would
    // need 1920. Only 66 follow the header, and since the message counts rows from 1, the
    // incomplete one is row 17.
    std::string file = "P5\n4 480\n255\n";
    file += std::string(16 * 4 + 2, '\x40');  // 16 whole rows and half of the 17th
    return file;
}

// The contents are built from C string literals, so a zero byte inside one would cut the file
// short there. In the plain early-end case a 3 x 2 image needs six samples and gets four: row 1 is
// whole and row 2 lacks two, hence "row 2 of 2".
const ErrorCase kCases[] = {
    {"NotNetpbm",
     "GIF89a....",
     {},
     5,
     "is not a Netpbm file (after any whitespace and comments it does not start with P or p, as P1 to P6 do)"},
    {"Empty", "", {}, 5, "is empty, not a Netpbm file"},
    {"OtherVariant", "P7\nWIDTH 1\n", {}, 6, "its variant \"P7\" is not PBM, PGM or PPM"},
    {"VariantZero", "P0 1 1 255\n", {}, 6, "its variant \"P0\" is not PBM, PGM or PPM"},
    {"PixelDataEndsEarly", RawPgmCutShort(), {}, 8, "pixel data ends early at row 17 of 480"},
    {"PlainDataEndsEarly", "P2\n3 2\n255\n1 2 3\n4\n", {}, 8, "pixel data ends early at row 2 of 2"},
    {"NoPixelsAtAll", "P6 2 2 255", {}, 8, "pixel data ends early at row 1 of 2"},
    {"MaxvalZero", "P2 2 2 0\n0 0 0 0\n", {}, 7, "the filter refuses the file: its maxval is 0"},
    {"RawMaxvalTooLarge",
     "P5 1 1 70000\n\x01\x02\x03",
     {},
     7,
     "the filter refuses the file: its maxval 70000 is above 65535, the largest a raw file can hold"},
    {"TooTall",
     "P4 8 70000\n",
     {},
     7,
     "the filter refuses the file: its height 70000 is above 65535, the tallest image the filter reads"},
    {"HeaderEndsEarly", "P6\n10 ", {}, 7, "the filter refuses the file: the file ends inside the header"},
    {"WrongIdentifierForced",
     "P5 1 1 255\n\x80",
     {"--id", "1590"},
     7,
     "the filter refuses the file: it is a PGM file, not a PPM (identifier 1590)"},
    {"EmptyImage", "P5 0 3 255\n", {}, 9, "the image is empty (0 x 3 pixels), which PNG cannot hold"},
    {"IdentifierNotOffered",
     "P5 1 1 255\n\x80",
     {},
     7,
     "the filter does not read PGM files (identifier 1589)",
     "no-pgm"},
    {"FilterStalls", "P5 1 1 255\n\x80", {}, 3, "the filter stopped without delivering a row", "stall"},
};

class EachErrorClass : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EachErrorClass, OneLineItsExitCodeAndNoPng) {
    const ErrorCase &c = GetParam();
    TempDir dir;
    const std::string input = dir.write("input.pnm", c.content);
    std::vector<std::string> args;
    RunOptions run;
    if (!c.fakeMode.empty()) {
        args = {"--filter", kFakeFilterLibrary};
        // The mode travels in the environment because the library is loaded by the ktview process,
        // not by this test.
        run.environment = {{"KTVIEW_FAKE_FILTER", c.fakeMode}};
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {input, "-o", dir.file("out.png")});
    RunResult result = RunKtview(args, run);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Comparing the whole list also fails the test when a second line is printed.
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"ktview: " + input + ": " + c.message});
    EXPECT_EQ(result.out, "");
    // Listing the folder, rather than looking for out.png alone, also catches a partial or
    // temporary file left under another name.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"input.pnm"});
}

INSTANTIATE_TEST_SUITE_P(Cases, EachErrorClass, ::testing::ValuesIn(kCases), kttest::CaseName());

TEST(InputErrors, AMissingFileIsUnreadable) {
    TempDir dir;
    RunResult missing = RunKtview({dir.file("nothing.pgm"), "-o", dir.file("out.png")});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.errLines(), std::vector<std::string>{"ktview: " + dir.file("nothing.pgm") +
                                                           ": cannot open: No such file or directory"});
    EXPECT_TRUE(dir.entries().empty());
}

TEST(InputErrors, AFileOf4GiBOrMoreCannotBeAddressed) {
    TempDir dir;
    const std::string path = dir.write("huge.ppm", "P6 65535 30000 255\n");
    // Extends the short file to exactly 4294967296 bytes, the smallest size that is refused and
    // one more than 32 bits can count. The shift is done in off_t because an int could not hold
    // the result.
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 32), 0);
    RunResult run = RunKtview({path, "-o", dir.file("huge.png")});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.errLines(),
              std::vector<std::string>{"ktview: " + path + ": is 4 GiB or larger, more than the filter can address"});
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"huge.ppm"});
}

TEST(OutputErrors, UnwritableOutputNamesTheOutput) {
    TempDir dir;
    const std::string sample = std::string(kSamplesDir) + "/rings.pgm";
    // The parent folder does not exist, so opening the output fails although the input is good.
    // The message still starts with the input's name and then names the output.
    const std::string output = dir.file("no-such-folder/out.png");
    RunResult result = RunKtview({sample, "-o", output});
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"ktview: " + sample + ": cannot write " + output +
                                                          ": No such file or directory"});
}

TEST(OutputErrors, AFullDeviceIsReportedWhetherNamedOrStandardOutput) {
    // Writes to this Linux device fail with "No space left on device"; systems without it skip the
    // test.
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string sample = std::string(kSamplesDir) + "/ktpnm-colours.ppm";
    RunResult named = RunKtview({sample, "-o", "/dev/full"});
    EXPECT_EQ(named.exitCode, 9);
    EXPECT_EQ(named.errLines(),
              std::vector<std::string>{"ktview: " + sample + ": cannot write /dev/full: No space left on device"});
    RunOptions full;
    full.stdoutFile = "/dev/full";
    RunResult piped = RunKtview({sample, "-o", "-"}, full);
    EXPECT_EQ(piped.exitCode, 9);
    EXPECT_EQ(piped.errLines(), std::vector<std::string>{"ktview: " + sample +
                                                         ": cannot write standard output: No space left on device"});
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(Usage, WrongCommandLinesExitWithTwo) {
    const std::string sample = std::string(kSamplesDir) + "/rings.pgm";
    // The two bad identifiers fail different checks: 70000 is outside the 16-bit range, while 1500
    // is inside it but not among those the filter offers. Messages name no input file, since the
    // command line itself is at fault.
    const UsageCase cases[] = {
        {{"--bogus", sample}, "ktview: unknown option --bogus (see ktview --help)"},
        {{"-x", sample}, "ktview: unknown option -x (see ktview --help)"},
        {{sample, "-o"}, "ktview: -o needs a value"},
        {{"--rows-per-call", "0", sample}, "ktview: --rows-per-call needs a number of rows of at least 1"},
        {{"--rows-per-call", "3x", sample}, "ktview: --rows-per-call needs a number of rows of at least 1"},
        {{"-j", "0", sample}, "ktview: -j needs a number of jobs from 1 to 4096"},
        {{"--id", "70000", sample}, "ktview: --id needs a file identifier from 0 to 65535"},
        {{"--id", "1500", sample, "-o", "/tmp/never.png"},
         "ktview: --id 1500 is not a file identifier the filter offers (it offers 1588, 1589, 1590)"},
        {{"--info", "-o", "x.png", sample}, "ktview: --info writes no PNG, so -o has no use with it"},
        {{"-o", "-", sample, sample}, "ktview: -o - takes a single input"},
        {{"-z", "x", sample}, "ktview: -z needs a compression level from 0 to 9"},
        {{"--info", "-n", sample}, "ktview: --info writes no PNG, so -n, -z and --no-reduce have no use with it"},
        {{"--info", "--check-restart", sample}, "ktview: --check-restart needs rows to read: a conversion or --verify"},
    };
    for (const UsageCase &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE("ktview " + shown);
        RunResult result = RunKtview(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.message});
    }
    // This is the output named by the --id 1500 case. The path is fixed, so the check relies on no
    // such file existing beforehand.
    EXPECT_FALSE(Exists("/tmp/never.png"));
}

TEST(FilterErrors, AMissingOrUnusableLibraryExitsWithThree) {
    TempDir dir;
    const std::string sample = std::string(kSamplesDir) + "/rings.pgm";
    RunResult missing = RunKtview({"--filter", dir.file("libnothing.so"), sample, "-o", dir.file("a.png")});
    EXPECT_EQ(missing.exitCode, 3);
    // Stops here on any other count, because the next check indexes the first line.
    ASSERT_EQ(missing.errLines().size(), 1u);
    // rfind with position 0 is a starts-with test. Only the prefix is compared, as the rest is the
    // loader's own wording.
    EXPECT_EQ(
        missing.errLines()[0].rfind("ktview: cannot load the filter library " + dir.file("libnothing.so") + ": ", 0),
        0u);

    RunOptions badInfo;
    badInfo.environment = {{"KTVIEW_FAKE_FILTER", "bad-info"}};
    RunResult unusable = RunKtview({"--filter", kFakeFilterLibrary, sample, "-o", dir.file("a.png")}, badInfo);
    EXPECT_EQ(unusable.exitCode, 3);
    EXPECT_EQ(unusable.errLines(),
              std::vector<std::string>{std::string("ktview: ") + kFakeFilterLibrary +
                                       " is not a usable filter: it does not say which file identifiers it reads "
                                       "(query 6)"});
    // Has to come before ktview is copied into this folder, which would make the listing
    // non-empty.
    EXPECT_TRUE(dir.entries().empty());

    // A ktview with no library beside it names the folders it looked in, then the loader's search.
    RunOptions alone;
    alone.program = dir.file("ktview");
    // Running a copy from the temporary folder moves the search for the library there, away from
    // the build's own library. The run is expected to fail, so the loader must not find a
    // libktpnm.so.1 elsewhere on the system.
    std::filesystem::copy_file(KTVIEW_PATH, alone.program);
    RunResult lost = RunKtview({sample, "-o", dir.file("a.png")}, alone);
    EXPECT_EQ(lost.exitCode, 3);
    ASSERT_EQ(lost.errLines().size(), 1u) << lost.err;
    const std::string said = lost.errLines()[0];
    EXPECT_EQ(said.rfind("ktview: cannot load the filter library libktpnm.so.1: it is not in " + dir.path() + ", " +
                             dir.path() + "/../",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find(", and the loader's own search did not find it ("), std::string::npos) << said;
    EXPECT_NE(said.find("); name it with --filter PATH"), std::string::npos) << said;
    // Beside a library of that name it loads that one, wherever it lies.
    std::filesystem::copy_file(KTPNM_LIBRARY_PATH, dir.file("libktpnm.so.1"));
    RunResult found = RunKtview({"-V"}, alone);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // The -V output includes the path of the loaded library, which shows that the copy beside the
    // program was chosen.
    EXPECT_NE(found.out.find(", " + dir.file("libktpnm.so.1") + ", built "), std::string::npos) << found.out;
    std::filesystem::remove(dir.file("libktpnm.so.1"));

    // The version of a filter that cannot be loaded is that failure, with its code.
    RunResult version = RunKtview({"-V", "--filter", dir.file("libnothing.so")});
    EXPECT_EQ(version.exitCode, 3);
    // ktview's own version still reaches standard output although the load fails.
    EXPECT_EQ(version.out, "ktview " KTPNM_VERSION "\n");
    ASSERT_EQ(version.errLines().size(), 1u);
    // Both runs name the same missing path, so the whole line can be compared, including the
    // loader's part that was left out above.
    EXPECT_EQ(version.errLines()[0], missing.errLines()[0]);
}

}  // namespace
}  // namespace ktviewtest
