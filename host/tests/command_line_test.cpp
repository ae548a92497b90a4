// Where ktview writes, what --info and --json say, and --help and --version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ktview_runner.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

// Samples are read in place; tests that need an output beside the input copy them into a TempDir
// first.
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
    // Both argument lists read standard input: the first leaves out -o, which then means standard
    // output, and the second names it and adds the restart checks, which must not change a byte.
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
    // The old content, 100000 bytes that are no PNG, is far longer than a 32 x 8 picture needs, so
    // leftovers of it would follow a PNG written over its start.
    const std::string output = dir.write("out.png", std::string(100000, 'x'));
    chmod(output.c_str(), 0640);
    ASSERT_EQ(RunKtview({Sample("plain-steps.pgm"), "-o", output}).exitCode, 0);
    EXPECT_TRUE(DecodePng(output).ok);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    // A failed conversion leaves the earlier PNG as it was.
    std::string before = ReadFile(output);
    // Nine bytes are due and four are there, so the first row is complete and the failure comes in
    // the second, after a whole row could be read.
    const std::string cut = dir.write("cut.pgm", "P5 3 3 255\n\x01\x02\x03\x04");
    EXPECT_EQ(RunKtview({cut, "-o", output}).exitCode, 8);
    EXPECT_EQ(ReadFile(output), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.pgm", "out.png"}));
}

// Names of standard output, which lead through links to whatever it is.
struct StandardOutputNameCase {
    const char *name;
    std::string output;
    bool pipe;  // standard output is a pipe; otherwise a file
};

void PrintTo(const StandardOutputNameCase &c, std::ostream *out) { *out << c.name; }

const StandardOutputNameCase kStandardOutputNames[] = {
    {"DevStdoutIntoAPipe", "/dev/stdout", true},
    {"DevFdIntoAPipe", "/dev/fd/1", true},
    {"ProcSelfFdIntoAPipe", "/proc/self/fd/1", true},
    {"DevStdoutIntoAFile", "/dev/stdout", false},
};

class StandardOutputName : public ::testing::TestWithParam<StandardOutputNameCase> {};

TEST_P(StandardOutputName, GetsThePng) {
    const StandardOutputNameCase &c = GetParam();
    TempDir dir;
    // A plain -o to a file gives the reference that each name of standard output has to match.
    ASSERT_EQ(RunKtview({Sample("rings.pgm"), "-o", dir.file("a.png")}).exitCode, 0);
    RunOptions run;
    run.stdoutPipe = c.pipe;
    if (!c.pipe) run.stdoutFile = dir.file("stdout.png");
    RunResult result = RunKtview({Sample("rings.pgm"), "-o", c.output}, run);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // EXPECT_TRUE around the comparison keeps two whole PNGs out of the message when they differ.
    EXPECT_TRUE((c.pipe ? result.out : ReadFile(dir.file("stdout.png"))) == ReadFile(dir.file("a.png")));
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardOutputName, ::testing::ValuesIn(kStandardOutputNames), kttest::CaseName());

TEST(Output, ThePngNeverReplacesItsInput) {
    TempDir dir;
    // The input is a PGM whose name ends in .png, so the PNG name derived from it is the input's
    // own. It must be refused, and the last check shows the input's bytes unchanged.
    const std::string input = dir.write("odd.png", ReadFile(Sample("rings.pgm")));
    RunResult run = RunKtview({input});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.errLines(), std::vector<std::string>{"ktview: " + input + ": its PNG " + input +
                                                       " would replace the input itself; name another "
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
    // none.pgm is not created. Its failure sets the exit code to 4, yet the other two files are
    // still described, and the error appears both in the report and on standard error.
    RunResult run = RunKtview({"--info", Sample("plain-steps.pgm"), Sample("checker.pbm"), dir.file("none.pgm")});
    EXPECT_EQ(run.exitCode, 4);
    const std::string &out = run.out;
    EXPECT_EQ(out.find("filter "), 0u);
    EXPECT_NE(out.find("  file identifiers  1588 PBM, 1589 PGM, 1590 PPM (queries 6 and 7)\n"), std::string::npos);
    EXPECT_NE(out.find("  restart record    8 bytes (query 1)\n"), std::string::npos);
    EXPECT_NE(out.find("  signature         0x4B54504E (query 12)\n"), std::string::npos);
    // A row of 32 pixels at 4 bits takes 128 bits, the 16 bytes expected here; maxval 15 is the
    // largest value that 4 bits hold.
    EXPECT_NE(out.find(Sample("plain-steps.pgm") +
                       "\n  header            P2 (plain), 32 x 8, maxval 15\n"
                       "  identifier        1589 (PGM)\n  file info         4, 0x00030100, \"Pgm\"\n"
                       "  image             32 x 8 pixels, grey, 4 bits per pixel\n"
                       "  image info        52 2 32 8 32 1 4 1 0 0 0 0 0\n  bytes per row     16\n"
                       "  images            unknown: image 1 holds plain pixel data, which must be read to find "
                       "its end (--verify counts them)\n"
                       "  checked           the header only (--verify reads every row)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  header            P4 (raw), 100 x 60, maxval 1\n"), std::string::npos) << out;
    // 100 pixels of one bit are 12.5 bytes, which round up to 13.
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

TEST(Info, VerifyReadsEveryRow) {
    TempDir dir;
    // Five bytes fill row 1 and a quarter of row 2, so the error names row 2. The header is whole,
    // which is why plain --info reports no failure.
    const std::string cut = dir.write("cut.pgm", "P5 4 4 255\n\x01\x02\x03\x04\x05");
    RunResult header = RunKtview({"--info", cut});
    EXPECT_EQ(header.exitCode, 0);
    EXPECT_NE(header.out.find("  checked           the header only (--verify reads every row)\n"), std::string::npos);
    RunResult rows = RunKtview({"--verify", cut, Sample("rings.pgm")});
    EXPECT_EQ(rows.exitCode, 8);
    EXPECT_NE(rows.out.find("  error             pixel data ends early at row 2 of 4\n"), std::string::npos)
        << rows.out;
    // The bad first file does not stop the run: the second is still read to its last row.
    EXPECT_NE(rows.out.find("  checked           every row: all 96 delivered\n"), std::string::npos) << rows.out;
    EXPECT_EQ(rows.errLines(), std::vector<std::string>{"ktview: " + cut + ": pixel data ends early at row 2 of 4"});
}

// Three raw images of 300 x 300 and bytes that are none, as a file, a redirected file and a pipe.
TEST(Info, CountsRawImagesFromTheirHeadersAloneWhereTheFileCanBeRead) {
    TempDir dir;
    const std::string grey = "P5 300 300 255\n" + std::string(300 * 300, '\x80');
    // The warning's offset follows from these parts: each grey image is 15 + 90000 bytes, the
    // comment between them 8, and the small image 11 + 6, so 90015 + 8 + 90015 + 17 = 180055 is
    // where "junk" starts.
    const std::string file =
        dir.write("three.pgm", grey + "\n# next\n" + grey + "P6 2 1 255\n" + std::string(6, 'x') + "junk");
    const std::string warning =
        "the bytes from offset 180055 on, after the last image, are not a Netpbm image; ignored";
    RunResult traced = RunKtview({"--info", "--trace", file});
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    EXPECT_NE(traced.out.find("  images            3\n  warning           " + warning +
                              "\n"
                              "  checked           the header only (--verify reads every row)\n"),
              std::string::npos)
        << traced.out;
    size_t reads = 0;
    // The trace indents callbacks by four spaces, so this counts the reads the filter asks for
    // while a call into it runs. Reading pixel data would add more.
    for (const std::string &line : traced.errLines()) reads += line.find("    read(") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reads, 3u) << "one read for each header, none of the 176 KiB of pixel data";

    RunOptions redirected;
    redirected.stdinFile = file;
    RunOptions piped;
    piped.stdinBytes = ReadFile(file);
    // The two streams differ in seeking: a redirected file can be positioned past pixel data, a
    // pipe cannot. So the headers alone give 3 images and the warning for the file, but null and
    // no warning for the pipe; with --verify, which reads every row, both give the same answers.
    for (const RunOptions &input : {redirected, piped}) {
        const bool pipe = input.stdinBytes.has_value();
        SCOPED_TRACE(pipe ? "a pipe" : "a redirected file");
        nlohmann::json header = nlohmann::json::parse(RunKtview({"--json", "-"}, input).out);
        nlohmann::json rows = nlohmann::json::parse(RunKtview({"--json", "--verify", "-"}, input).out);
        EXPECT_EQ(header["files"][0]["images"], pipe ? nlohmann::json(nullptr) : nlohmann::json(3));
        EXPECT_EQ(header["files"][0]["checked"], "the header only");
        EXPECT_EQ(header["files"][0]["warnings"].size(), pipe ? 0u : 1u);
        EXPECT_EQ(rows["files"][0]["images"], 3);
        EXPECT_EQ(rows["files"][0]["checked"], "every row");
        EXPECT_EQ(rows["files"][0]["warnings"], nlohmann::json::array({warning}));
    }
    RunResult words = RunKtview({"--info", "-"}, piped);
    EXPECT_NE(words.out.find("  images            unknown: a stream is read no further than the first header "
                             "(--verify counts them)\n"),
              std::string::npos)
        << words.out;
}

TEST(Help, HelpAndVersionSayWhatTheyShould) {
    RunResult help = RunKtview({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.find("Usage: ktview [OPTION]... [INPUT]...\n"), 0u);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
    for (const char *option :
         {"--output", "--no-clobber", "--compression", "--recursive", "--jobs", "--verbose", "--filter", "--id",
          "--rows-per-call", "--check-restart", "--trace", "--info", "--json", "--verify", "--help", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    RunResult version = RunKtview({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The library's version is the one its file name carries, as the build and the package give it.
    EXPECT_EQ(
        version.out.find("ktview " KTPNM_VERSION "\nfilter " KTPNM_VERSION ", " KTVIEW_DIR "/libktpnm.so.1, built "),
        0u)
        << version.out;
    RunResult other = RunKtview({"-V", "--filter", kFakeFilterLibrary});
    EXPECT_EQ(other.out.find(std::string("ktview " KTPNM_VERSION "\nfilter (its file name carries no version), ") +
                             kFakeFilterLibrary),
              0u)
        << other.out;
}

// The lines of `text` from the one that starts with `first` up to the next empty line.
std::vector<std::string> Section(const std::string &text, const std::string &first) {
    // The result includes the line that starts the section and leaves out the empty line that ends
    // it. Without a matching line it is empty, so callers need a check on how much they found.
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line.rfind(first, 0) == 0) inside = true;
        if (inside && line.empty()) break;
        if (inside) lines.push_back(line);
    }
    return lines;
}

TEST(Help, TheReadmeExitCodeTableIsTheOneKtviewPrints) {
    const std::string readme = ReadFile(std::string(KTPNM_SOURCE_DIR) + "/README.md");
    std::vector<std::pair<std::string, std::string>> have, want;
    for (const std::string &row : Section(readme, "| code | meaning |")) {
        std::smatch m;
        // The table's heading and its row of dashes do not match, since a code here consists of
        // digits, plus signs and N.
        if (std::regex_match(row, m, std::regex(R"(\| ([0-9+N]+) \| (.*) \|)"))) have.emplace_back(m[1], m[2]);
    }
    const std::string help = RunKtview({"--help"}).out;
    // 12 is the length of "Exit codes:" with its newline, so reading starts at the line after the
    // heading.
    std::istringstream in(help.substr(help.find("Exit codes:\n") + 12));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // A new entry has its code, two spaces and the meaning. A line indented by eight spaces
        // that is no such entry extends the one before, joined by one space, as the README has
        // each meaning in a single row.
        if (std::regex_match(line, m, std::regex(R"( *([0-9+N]+)  (.*))"))) {
            want.emplace_back(m[1], m[2]);
        } else if (line.rfind("        ", 0) == 0 && !want.empty()) {
            want.back().second += " " + line.substr(8);  // a meaning carried on to the next line
        }
    }
    // Without this, two lists that both came out empty, after a change of layout, would count as
    // equal.
    ASSERT_GE(want.size(), 12u);
    // The README sets names in backticks, which the help does not print, so they are dropped
    // before the comparison.
    for (auto &[code, meaning] : have) meaning = std::regex_replace(meaning, std::regex("`"), "");
    EXPECT_EQ(have, want);
}

// Every option the help names, written as --long or -s.
std::set<std::string> OptionsNamed(const std::vector<std::string> &lines) {
    std::set<std::string> names;
    // An option counts at the start of a line or after a space, backtick or comma, so the inner
    // hyphen of --no-clobber starts no second name. "-o, --output=FILE" yields -o and --output,
    // the match ending before the equals sign.
    const std::regex option(R"((^|[ `,])(--?[a-zA-Z][a-z-]*))");
    for (const std::string &line : lines) {
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) names.insert((*it)[2]);
    }
    return names;
}

TEST(Help, TheReadmeOptionTableListsTheOptionsOfTheHelp) {
    const std::string readme = ReadFile(std::string(KTPNM_SOURCE_DIR) + "/README.md");
    std::vector<std::string> helpLines;
    const std::string help = RunKtview({"--help"}).out;
    std::istringstream in(help.substr(0, help.find("Exit codes:")));
    for (std::string line; std::getline(in, line);) {
        // Option lines start with the option; the text after them does not count.
        size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && start > 0 && line[start] == '-') {
            // Two spaces or more end the option column; a line without them is kept whole.
            helpLines.push_back(line.substr(0, line.find("  ", start)));
        }
    }
    std::vector<std::string> readmeLines;
    // The search starts at 2 to step over the row's opening "| ", so the cut keeps the first cell
    // alone.
    for (const std::string &row : Section(readme, "| option | |"))
        readmeLines.push_back(row.substr(0, row.find(" | ", 2)));
    EXPECT_EQ(OptionsNamed(readmeLines), OptionsNamed(helpLines));
    EXPECT_GE(OptionsNamed(helpLines).size(), 20u);
}

TEST(DefaultFilter, IsTheLibraryBesideTheTool) {
    // No --filter is given, so the path in the report's first line has to be ktview's own choice.
    // The newline in the expected text makes sure that the path ends there.
    RunResult run = RunKtview({"--info", Sample("rings.pgm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find(std::string("filter ") + KTVIEW_DIR + "/libktpnm.so.1\n"), 0u) << run.out;
}

}  // namespace
}  // namespace ktviewtest
