// What ktview tells the user: --json and --verify, warnings about numbers the filter reads its own
// way, refusals explained alike for pipes and files, and the inputs it finds by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "ktview_runner.h"
#include "support/named_case.h"

namespace ktviewtest {
namespace {

using nlohmann::json;

std::string Sample(const char *name) { return std::string(kSamplesDir) + "/" + name; }

// The false argument makes a malformed report come back as a discarded value instead of an
// exception, so the failure can print what ktview wrote. The check is not fatal: the caller still
// gets the discarded value, and indexing into it then throws.
json ParseJson(const RunResult &run) {
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out;
    return parsed;
}

TEST(Json, NamesEveryFieldInWords) {
    TempDir dir;
    // The quotation mark in the name has to be escaped in the report, or it would not parse. The
    // third number of the header is the maxval, here 0, which makes this the one refused file of
    // the three.
    const std::string bad = dir.write("bad\"name.pgm", "P2 1 1 0\n0\n");
    RunResult run = RunKtview({"--json", Sample("deep-colours.ppm"), Sample("plain-steps.pgm"), bad});
    // Two of the three files are fine, yet the run's exit code is that of the refused one, and the
    // same 7 stands in that file's own entry.
    EXPECT_EQ(run.exitCode, 7);
    json report = ParseJson(run);
    const json &filter = report["filter"];
    EXPECT_EQ(filter["restartRecordBytes"], 8);
    EXPECT_EQ(filter["signature"], 0x4B54504E);
    EXPECT_EQ(filter["fileIdentifiers"], json::parse(R"([{"identifier": 1588, "kind": "PBM"},
        {"identifier": 1589, "kind": "PGM"}, {"identifier": 1590, "kind": "PPM"}])"));
    // Fatal on purpose: the references below index entries 0 to 2 and would reach past the array
    // if a file were left out.
    ASSERT_EQ(report["files"].size(), 3u);
    const json &ppm = report["files"][0];
    // The entry is compared as a whole object, so a field that is added, dropped or renamed in the
    // report fails here and has to be entered in this list. The numbers hang together: 96 pixels
    // of 24 bits are 288 bytes a row. json::array() is spelled out for the empty list because an
    // empty pair of braces would not make an array.
    const json want = {{"file", Sample("deep-colours.ppm")},
                       {"ok", true},
                       {"checked", "the header only"},
                       {"variant", "P6"},
                       {"encoding", "raw"},
                       {"width", 96},
                       {"height", 48},
                       {"maxval", 65535},
                       {"identifier", 1590},
                       {"kind", "PPM"},
                       {"pixels", "colour"},
                       {"deliveredDepth", 8},
                       {"bitsPerPixel", 24},
                       {"bytesPerRow", 288},
                       {"warnings", json::array()},
                       {"notes",
                        {"maxval 65535: the filter delivers 8 bits a sample (sample x 255 / maxval, truncated), so "
                         "the PNG holds that 8-bit view, not the file's deeper samples"}},
                       {"images", 1},
                       {"fileInfo", {{"format", 4}, {"formatVersion", 196864}, {"typeName", "Ppm"}}},
                       {"imageInfo",
                        {{"size", 52},
                         {"pixelKind", 16},
                         {"width", 96},
                         {"height", 48},
                         {"rowWidth", 96},
                         {"planes", 1},
                         {"bitsPerPixel", 24},
                         {"sections", 1},
                         {"reserved", {0, 0, 0, 0, 0}}}}};
    EXPECT_EQ(ppm, want) << ppm.dump(2);
    // A maxval of 15 needs four bits a sample, hence the delivered depth of 4, where the deep PPM
    // above is cut down to 8.
    const json &plain = report["files"][1];
    EXPECT_EQ(plain["encoding"], "plain");
    EXPECT_EQ(plain["maxval"], 15);
    EXPECT_EQ(plain["deliveredDepth"], 4);
    const json &refused = report["files"][2];
    EXPECT_EQ(refused["file"], bad);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["exitCode"], 7);
    EXPECT_EQ(refused["maxval"], 0);
    EXPECT_EQ(refused["error"], "the filter refuses the file: its maxval is 0");
}

// The same cut file is looked at twice. With --json alone it is ok, because the header is sound
// and nothing beyond it is checked; with --verify the rows are decoded and the missing data shows.
TEST(Json, VerifyDecodesEveryRowAndReportsTheOutcome) {
    TempDir dir;
    // A 4 by 4 image needs 16 bytes and gets 5: row 1 is whole and row 2 has a single byte. That
    // gives one row delivered and an error at row 2 of 4.
    const std::string cut = dir.write("cut.pgm", "P5 4 4 255\n\x01\x02\x03\x04\x05");
    json header = ParseJson(RunKtview({"--json", cut}));
    EXPECT_EQ(header["files"][0]["ok"], true);
    EXPECT_EQ(header["files"][0]["checked"], "the header only");
    RunResult run = RunKtview({"--json", "--verify", cut, Sample("rings.pgm")});
    EXPECT_EQ(run.exitCode, 8);
    json report = ParseJson(run);
    const json &truncated = report["files"][0];
    EXPECT_EQ(truncated["ok"], false);
    EXPECT_EQ(truncated["checked"], "every row");
    EXPECT_EQ(truncated["exitCode"], 8);
    EXPECT_EQ(truncated["rowsDelivered"], 1);
    EXPECT_EQ(truncated["error"], "pixel data ends early at row 2 of 4");
    // The file after the failed one is still decoded in full, so one bad input does not end the
    // report.
    const json &whole = report["files"][1];
    EXPECT_EQ(whole["ok"], true);
    EXPECT_EQ(whole["rowsDelivered"], 96);
}

TEST(Json, NamesThatAreNotUtf8StayValidJson) {
    TempDir dir;
    // The bytes C3 A9 are valid UTF-8 and must pass unchanged, while FF can occur nowhere in
    // UTF-8. In the report that one byte becomes EF BF BD, the encoding of the replacement
    // character U+FFFD. The character after each last escape is no hexadecimal digit, which
    // matters because a hexadecimal escape takes in as many digits as follow it.
    const std::string name = std::string("caf\xc3\xa9-\xff.pgm");
    const std::string path = dir.write(name, ReadFile(Sample("rings.pgm")));
    json report = ParseJson(RunKtview({"--json", path}));
    EXPECT_EQ(report["files"][0]["file"], dir.path() + "/caf\xc3\xa9-\xef\xbf\xbd.pgm");
}

// Where a report goes that cannot take it whole.
enum class Destination { FullDevice, Closed, FullDisk, PipeClosedEarly };

struct UnwritableReportCase {
    const char *name;
    Destination destination;
    std::string message;  // the one line on standard error; "" for none
};

// GoogleTest finds this overload through the namespace of its argument and prints the name in
// failure messages, where it would otherwise dump the bytes of the struct. It must therefore stay
// in the same namespace as the type, as must its likes further down.
void PrintTo(const UnwritableReportCase &c, std::ostream *out) { *out << c.name; }

// The part after the last colon is the system's own text for the error, ENOSPC or EBADF. The exit
// code is not in the table because the test expects 9 in each row, even where nothing is printed.
const UnwritableReportCase kUnwritableReports[] = {
    {"FullDevice", Destination::FullDevice, "ktview: cannot write standard output: No space left on device"},
    {"Closed", Destination::Closed, "ktview: cannot write standard output: Bad file descriptor"},
    {"FullDisk", Destination::FullDisk, "ktview: cannot write standard output: No space left on device"},
    // As other tools are, quiet about a reader that has gone.
    {"PipeClosedEarly", Destination::PipeClosedEarly, ""},
};

class UnwritableReport : public ::testing::TestWithParam<UnwritableReportCase> {};

TEST_P(UnwritableReport, IsAWriteFailure) {
    const UnwritableReportCase &c = GetParam();
    // Declared outside the switch so that the small disk lives until both runs are over; it stays
    // empty for the cases that need no disk.
    std::optional<SmallFileSystem> disk;
    RunOptions run;
    switch (c.destination) {
        case Destination::FullDevice:
            // GTEST_SKIP returns from the test body, so a system without this device never gets as
            // far as starting ktview.
            if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
            run.stdoutFile = "/dev/full";
            break;
        // Descriptor 1 is standard output; ktview starts without it, and its writes fail with
        // EBADF.
        case Destination::Closed: run.closed = {1}; break;
        case Destination::FullDisk:
            disk.emplace(64);
            if (!disk->mounted()) GTEST_SKIP() << disk->reason();
            run.stdoutFile = disk->file("report");
            break;
        case Destination::PipeClosedEarly:
            run.stdoutPipe = true;
            // The report has to outgrow what the reader takes plus what the pipe itself holds. A
            // shorter one would be written without an error and the run would succeed.
            run.stdoutReadLimit = 16 * 1024;
            break;
    }
    // Reports far larger than the small disk or a pipe's buffer.
    std::vector<std::string> inputs(300, Sample("rings.pgm"));
    // Both report formats must notice the failed write. They share one set of options, so on the
    // small disk the second report goes to the same file name as the first.
    for (const char *format : {"--json", "--info"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args = {format};
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult result = RunKtview(args, run);
        // This holds for the closed pipe as well: ktview has to see the write fail and exit by
        // itself, as a process killed by SIGPIPE would return no exit code of its own.
        EXPECT_EQ(result.exitCode, 9);
        EXPECT_EQ(result.errLines(),
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableReport, ::testing::ValuesIn(kUnwritableReports), kttest::CaseName());

struct NumberCase {
    const char *name;
    // Despite its name this is the whole input file, pixel data included.
    std::string header;
    int exitCode;
    std::vector<std::string> warnings;  // after "ktview: FILE: warning: "
};

void PrintTo(const NumberCase &c, std::ostream *out) { *out << c.name; }

// The readings follow from value = value x 10 + (byte - '0'), kept to 32 bits. For "255#c" the #
// counts -13 and the c 51: 2550 - 13 = 2537, then 25370 + 51 = 25421. "1a" gives 10 + 49 = 59, and
// "-1" gives -30 + 1 = -29, which wraps to 4294967267. 4294967298 is 2^32 + 2 and is read as 2.
// JunkInWidth supplies 49 bytes for a row of 59, so it also fails with 8. Leading zeros draw no
// warning, as the value counts and not the number of digits.
const NumberCase kNumbers[] = {
    {"CommentTouchingMaxval",
     "P2 1 1 255#c\n1\n",
     0,
     {"its maxval is written \"255#c\", with a byte that is not a digit; the filter reads it as 25421, where other "
      "Netpbm readers see 255"}},
    {"JunkInWidth",
     "P5 1a 1 255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14"
     "\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26\x27\x28\x29\x2a\x2b"
     "\x2c\x2d\x2e\x2f\x30\x31",
     8,
     {"its width is written \"1a\", with a byte that is not a digit; the filter reads it as 59, where other Netpbm "
      "readers see 1"}},
    {"NoDigitAtAll",
     "P2 -1 1 255\n1\n",
     9,
     {"its width is written \"-1\", with a byte that is not a digit; the filter reads it as 4294967267"}},
    {"DigitsOnly", "P2 1 1 255\n1\n", 0, {}},
    {"WidthBeyond32Bits",
     "P5 4294967298 1 255\n\x01\x02",
     0,
     {"its width 4294967298 is more than 32 bits hold; the filter reads it as 2, where other Netpbm readers refuse "
      "the file"}},
    {"MaxvalBeyond32Bits",
     "P2 1 1 4294967551\n1\n",
     0,
     {"its maxval 4294967551 is more than 32 bits hold; the filter reads it as 255, where other Netpbm readers "
      "refuse the file"}},
    {"LeadingZerosFitAll", "P2 1 1 000000000000255\n1\n", 0, {}},
};

class HeaderNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HeaderNumbers, ANumberWithOtherBytesIsWarnedOf) {
    const NumberCase &c = GetParam();
    TempDir dir;
    const std::string input = dir.write("in.pgm", c.header);
    RunResult run = RunKtview({input, "-o", dir.file("out.png")});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    std::vector<std::string> warnings;
    // Lines without the warning prefix are passed over, because the cases that fail also print
    // their error. Searching backwards from position 0 can match only at the start of the line.
    for (const std::string &line : run.errLines()) {
        const std::string prefix = "ktview: " + input + ": warning: ";
        if (line.rfind(prefix, 0) == 0) warnings.push_back(line.substr(prefix.size()));
    }
    EXPECT_EQ(warnings, c.warnings);
    // The same file goes through --json, whose list must hold the same texts without the prefix.
    // An empty vector converts to an empty JSON array, so the cases without a warning are compared
    // too.
    json report = ParseJson(RunKtview({"--json", input}));
    EXPECT_EQ(report["files"][0]["warnings"], json(c.warnings));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderNumbers, ::testing::ValuesIn(kNumbers), kttest::CaseName());

// Plain pixel data with bytes that other readers take otherwise is warned of, once, as ktview reads
// it; the rows are the filter's all the same.
TEST(PlainPixelData, BytesThatOtherReadersTakeOtherwiseAreWarnedOf) {
    // The offsets in the warnings count from the start of the file: "P1 4 1" and its newline fill
    // bytes 0 to 6, the digit is byte 7 and the form feed byte 8. The exit codes show how the
    // filter counts. In the PBM the form feed and vertical tab fill two of the four samples, so
    // the row is complete; in the PGM "10\v20" is one sample, which leaves two where three are
    // needed.
    const std::string other =
        "which the filter does not take for whitespace, as other Netpbm readers do: it reads it "
        "as part of a sample";
    const struct {
        const char *name;
        std::string bytes;
        int exitCode;
        std::string warning;  // "" for none
    } cases[] = {
        {"FormFeedInPbm", "P1 4 1\n1\f0\v\n", 0, "its plain pixel data holds a form feed (0x0C) at offset 8, " + other},
        {"VerticalTabInPgm", "P2 3 1 255\n10\v20 30\n", 8,
         "its plain pixel data holds a vertical tab (0x0B) at offset 13, " + other},
        {"LetterInPpm", "P3 1 1 255\n1 2 3x\n", 0,
         "its plain pixel data holds the byte 0x78 at offset 16, which is neither a digit, whitespace nor in a "
         "comment; the filter reads it as part of a sample, where other Netpbm readers refuse the file"},
        {"CommentsAndTheNextImage", "P2 2 1 255\n# a \f comment\n10 20\nP2 1 1 255\n7\n", 0, ""},
        {"ARawImageAfterAPlainOne", "P2 2 1 255\n10 20\nP5 3 1 255\n\x0b\x0cz", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = dir.write("in.pnm", c.bytes);
        const std::vector<std::string> want =
            c.warning.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>{"ktview: " + input + ": warning: " + c.warning};
        RunResult run = RunKtview({input, "-o", dir.file("out.png")});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::vector<std::string> warned = run.errLines();
        // A failing run ends with the line for its error. Dropping that line leaves the warnings
        // alone, so one comparison serves both kinds of case.
        if (c.exitCode != 0 && !warned.empty()) warned.pop_back();  // the data error itself
        EXPECT_EQ(warned, want);
        // --verify is needed here: without it the report rests on the header, and these warnings
        // are about the pixel data behind it.
        json report = ParseJson(RunKtview({"--json", "--verify", input}));
        EXPECT_EQ(report["files"][0]["warnings"], c.warning.empty() ? json::array() : json::array({c.warning}));
    }
}

struct StreamCase {
    const char *name;
    // Empty stands for the rings.pgm sample, which the test reads in its place; an empty input can
    // therefore not be a case in this table.
    std::string bytes;
    std::vector<std::string> options;
    int exitCode;
    std::string message;  // after "ktview: INPUT: "
};

void PrintTo(const StreamCase &c, std::ostream *out) { *out << c.name; }

// A header that stops after the magic number, padded to 100003 bytes. That is more than a Linux
// pipe holds by default (64 KiB), so ktview has to go on reading to find that it ends.
std::string LongHeader() { return "P5 " + std::string(100000, ' '); }

const StreamCase kStreams[] = {
    {"HeaderNeverEnds", LongHeader(), {}, 7, "the filter refuses the file: the file ends inside the header"},
    {"HeaderEndsEarly", "P6\n10 ", {}, 7, "the filter refuses the file: the file ends inside the header"},
    {"NotNetpbmBeforeTheRestartCopy",
     std::string(1 << 20, '\0'),
     {"--check-restart"},
     5,
     "is not a Netpbm file (after any whitespace and comments it does not start with P or p, as P1 to P6 do)"},
    {"RestartCheckReadsAgain", "", {"--check-restart", "--rows-per-call", "5"}, 0, ""},
    {"TruncatedUnderRestartCheck",
     "P5 4 4 255\n\x01\x02\x03\x04\x05",
     {"--check-restart"},
     8,
     "pixel data ends early at row 2 of 4"},
};

class PipeAndFile : public ::testing::TestWithParam<StreamCase> {};

// Each case runs twice on the same bytes, once by file name and once through "-". The exit code
// and message must agree, apart from the input's name at the start of the line.
TEST_P(PipeAndFile, SayTheSame) {
    const StreamCase &c = GetParam();
    TempDir dir;
    const std::string bytes = c.bytes.empty() ? ReadFile(Sample("rings.pgm")) : c.bytes;
    const std::string file = dir.write("in.pnm", bytes);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {file, "-o", dir.file("file.png")});
    RunResult fromFile = RunKtview(args);
    RunOptions pipe;
    pipe.stdinBytes = bytes;
    args = c.options;
    args.insert(args.end(), {"-", "-o", dir.file("pipe.png")});
    RunResult fromPipe = RunKtview(args, pipe);
    EXPECT_EQ(fromFile.exitCode, c.exitCode) << fromFile.err;
    EXPECT_EQ(fromPipe.exitCode, c.exitCode) << fromPipe.err;
    if (c.exitCode == 0) {
        // Byte for byte, so nothing about where the image came from may find its way into the PNG.
        // Decoding one of them below also rules out two files that are alike but broken.
        EXPECT_EQ(ReadFile(dir.file("pipe.png")), ReadFile(dir.file("file.png")));
        EXPECT_TRUE(DecodePng(dir.file("pipe.png")).ok);
    } else {
        EXPECT_EQ(fromFile.errLines(), std::vector<std::string>{"ktview: " + file + ": " + c.message});
        EXPECT_EQ(fromPipe.errLines(), std::vector<std::string>{"ktview: standard input: " + c.message});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeAndFile, ::testing::ValuesIn(kStreams), kttest::CaseName());

// A whole image on a pipe that goes on without end: the PNG is written and reading stops soon after
// the image, wherever the bytes that follow it do not start another.
TEST(StandardInput, AStreamThatGoesOnAfterTheImageIsNotReadToItsEnd) {
    // The header takes 11 bytes and the pixels 4, so the first byte after the image is at offset
    // 15, the number in the last warning below.
    const std::string image = "P5 2 2 255\n\x10\x20\x30\x40";
    const std::string tooFar =
        "no header follows the image within 1024 KiB of whitespace and comments; what follows is not read";
    const struct {
        const char *name;
        // The comment case has no newline in its block, so however often the block is repeated it
        // remains one comment that never ends.
        std::string endless;  // repeated for as long as ktview reads
        std::string warning;
    } cases[] = {
        {"whitespace", std::string(64 * 1024, ' '), tooFar},
        {"a comment", "#" + std::string(64 * 1024 - 1, 'x'), tooFar},
        {"bytes that are no image", std::string(64 * 1024, 'z'),
         "the bytes from offset 15 on, after the image, are not a Netpbm image; ignored"},
    };
    // A ceiling of 64 MiB, so that the test ends with a failure rather than running on if ktview
    // never stops reading.
    constexpr size_t kMostFed = 64 << 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions options;
        options.stdinPipe = true;
        KtviewProcess ktview({"-", "-o", dir.file("x.png")}, options);
        ASSERT_TRUE(ktview.started());
        size_t fed = 0;
        if (ktview.feed(image)) {
            while (fed < kMostFed && ktview.feed(c.endless)) fed += c.endless.size();
        }
        // Closed before the wait: a ktview that was still reading would otherwise wait for more
        // input while the test waited for it.
        ktview.closeInput();
        RunResult result = ktview.wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"ktview: standard input: warning: " + c.warning});
        // Four times the 1 MiB that ktview looks through, which leaves room for the bytes that sit
        // in buffers and the pipe when it stops.
        EXPECT_LT(fed, size_t{4} << 20) << "reading stopped about 1 MiB after the image at most";
        DecodedPng png = DecodePng(dir.file("x.png"));
        ASSERT_TRUE(png.ok) << png.error;
        // The decoded samples are RGB, so each grey value appears three times: 0x10 is 16, 16, 16,
        // and four pixels make twelve numbers.
        EXPECT_EQ(png.pixels, (std::vector<uint8_t>{16, 16, 16, 32, 32, 32, 48, 48, 48, 64, 64, 64}));
    }
}

TEST(StandardInput, WithoutInputsItIsConvertedToStandardOutputUnlessATerminal) {
    TempDir dir;
    // This PNG, made from the named file, is the reference for the bytes that must come out on
    // standard output below.
    ASSERT_EQ(RunKtview({Sample("checker.pbm"), "-o", dir.file("a.png")}).exitCode, 0);
    RunOptions file;
    file.stdinFile = Sample("checker.pbm");
    RunResult run = RunKtview({}, file);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(dir.file("a.png")));
    // On a terminal nobody has piped anything in, so the run without inputs is a usage error with
    // code 2 instead of a wait for typing.
    RunOptions terminal;
    terminal.stdinTerminal = true;
    RunResult none = RunKtview({}, terminal);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.errLines(), std::vector<std::string>{"ktview: no input given (see ktview --help)"});
}

// The contents are the same PGM under every image name, so the extension alone decides what is
// taken, in capitals too (b.PPM). notes.txt holds a valid PGM and is still left out.
TEST(DirectoryInput, MeansTheNetpbmFilesInIt) {
    TempDir in, out, deep;
    for (const char *name : {"a.pgm", "b.PPM", "c.pnm", "sub/d.pbm", "sub/deeper/e.pgm"}) {
        std::filesystem::create_directories(std::filesystem::path(in.file(name)).parent_path());
        in.write(name, ReadFile(Sample("rings.pgm")));
    }
    in.write("notes.txt", "P2 1 1 1\n1\n");
    RunResult flat = RunKtview({in.path(), "-o", out.path()});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    // Without -r the folder sub is neither read nor made in the output.
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    RunResult recursive = RunKtview({"-r", in.path(), "-o", deep.path() + "/"});
    ASSERT_EQ(recursive.exitCode, 0) << recursive.err;
    // With -r the tree below the input directory is repeated under the output directory; the two
    // checks that follow look inside sub.
    EXPECT_EQ(deep.entries(), (std::vector<std::string>{"a.png", "b.png", "c.png", "sub"}));
    EXPECT_TRUE(DecodePng(deep.file("sub/deeper/e.png")).ok);
    EXPECT_TRUE(DecodePng(deep.file("sub/d.png")).ok);
    // Without -o each PNG lies beside its input.
    RunResult beside = RunKtview({"-r", in.path()});
    ASSERT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_TRUE(DecodePng(in.file("sub/deeper/e.png")).ok);
}

TEST(DirectoryInput, WithoutNetpbmFilesIsAnInputError) {
    TempDir dir;
    dir.write("readme.txt", "hello");
    RunResult run = RunKtview({dir.path()});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.errLines(), std::vector<std::string>{"ktview: " + dir.path() +
                                                       ": holds no .pbm, .pgm, .ppm or .pnm files (-r looks in its "
                                                       "subdirectories too)"});
}

TEST(DirectoryInput, AFolderThatCannotBeReadIsNamedAndTheRestConverts) {
    RunOptions run;
    // Root passes over permission bits, so the folder with mode 0 would be readable; as root,
    // ktview has to run as someone else for the failure to occur.
    if (RunningAsRoot()) {
        run.user = UnprivilegedUser();
        if (!run.user) GTEST_SKIP() << "as root every folder can be read, and there is no user to switch to";
    }
    TempDir in, out;
    const std::string tree = in.file("tree");
    for (const char *name : {"top.ppm", "a/rose.ppm", "b/hidden.pgm", "c/d/deep.pgm"}) {
        std::filesystem::create_directories(std::filesystem::path(tree + "/" + name).parent_path());
        chmod(in.write(std::string("tree/") + name, ReadFile(Sample("rings.pgm"))).c_str(), 0644);
    }
    // The other user must be able to pass through these folders, whatever the umask made of them.
    // The empty string is the tree itself; /b is left out because it is closed below, once its
    // file is in place.
    for (const char *folder : {"", "/a", "/c", "/c/d"}) chmod((tree + folder).c_str(), 0755);
    chmod(in.path().c_str(), 0755);
    chmod((tree + "/b").c_str(), 0);
    chmod(out.path().c_str(), 0777);
    RunResult result = RunKtview({"-r", tree, "-o", out.path() + "/"}, run);
    // Opened again straight after the run, so that the temporary directory can be emptied when the
    // test is not run as root.
    chmod((tree + "/b").c_str(), 0755);
    // The unreadable folder counts as one input beside the three files found elsewhere, hence 1 of
    // 4.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errLines(),
              (std::vector<std::string>{"ktview: " + tree + "/b: cannot read the directory: Permission denied",
                                        "ktview: 1 of 4 inputs failed"}));
    for (const char *png : {"top.png", "a/rose.png", "c/d/deep.png"}) EXPECT_TRUE(DecodePng(out.file(png)).ok) << png;
    EXPECT_FALSE(Exists(out.file("b")));
}

TEST(Compression, LevelsChangeTheSizeButNotThePixels) {
    TempDir dir;
    ASSERT_EQ(RunKtview({"-z", "0", Sample("rings.pgm"), "-o", dir.file("none.png")}).exitCode, 0);
    ASSERT_EQ(RunKtview({"--compression", "9", Sample("rings.pgm"), "-o", dir.file("best.png")}).exitCode, 0);
    ASSERT_EQ(RunKtview({Sample("rings.pgm"), "-o", dir.file("default.png")}).exitCode, 0);
    // Level 0 stores the data without compressing it, so its file must be larger than that of
    // level 9; the pixels must not differ.
    EXPECT_GT(ReadFile(dir.file("none.png")).size(), ReadFile(dir.file("best.png")).size());
    EXPECT_EQ(DecodePng(dir.file("none.png")).pixels, DecodePng(dir.file("best.png")).pixels);
    EXPECT_EQ(DecodePng(dir.file("none.png")).pixels, DecodePng(dir.file("default.png")).pixels);
    // There is no -o here, so a level that was accepted would put a PNG beside the sample; the
    // refusal has to come first.
    RunResult wrong = RunKtview({"-z", "10", Sample("rings.pgm")});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.errLines(), std::vector<std::string>{"ktview: -z needs a compression level from 0 to 9"});
}

}  // namespace
}  // namespace ktviewtest
