// ktview converts every variant to a PNG whose pixels are what the filter delivered, however the
// rows are fetched.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <random>

#include "ktview_runner.h"
#include "support/filter_session.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

struct Fixture {
    const char *name;
    int type;
    uint32_t maxval;
    kttest::PnmWriteOptions write;
};

void PrintTo(const Fixture &fixture, std::ostream *out) { *out << fixture.name; }

kttest::PnmWriteOptions Plain(bool separators = true, bool comments = false) {
    kttest::PnmWriteOptions options;
    options.pbmSeparators = separators;
    options.headerComments = comments;
    return options;
}

const Fixture kFixtures[] = {
    {"PlainPbm", 1, 1, Plain()},
    {"PlainPbmPacked", 1, 1, Plain(false, true)},
    {"PlainPgmBilevel", 2, 1, Plain()},
    {"PlainPgm4Bit", 2, 3, Plain()},
    {"PlainPgm15", 2, 15, Plain(true, true)},
    {"PlainPgm8Bit", 2, 255, Plain()},
    {"PlainPgm16Bit", 2, 1000, Plain()},
    {"PlainPpm", 3, 255, Plain()},
    {"PlainPpm4BitMaxval", 3, 15, Plain()},
    {"PlainPpm16Bit", 3, 65535, Plain()},
    {"RawPbm", 4, 1, {}},
    {"RawPgmBilevel", 5, 1, {}},
    {"RawPgm4Bit", 5, 7, {}},
    {"RawPgm8Bit", 5, 255, {}},
    {"RawPgm256", 5, 256, {}},
    {"RawPgm16Bit", 5, 65535, {}},
    {"RawPpm", 6, 255, {}},
    {"RawPpm100", 6, 100, {}},
    {"RawPpm16Bit", 6, 65535, {}},
};

// The colour type and bit depth the PNG must have for the filter's rows with --no-reduce.
void ExpectDeliveredLayout(const DecodedPng &png, const FilterRows &rows) {
    const bool colour = rows.pixelKind == KT_PIXEL_KIND_RGB;
    EXPECT_EQ(png.colourType, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.bitDepth, colour ? 8 : static_cast<int>(rows.bitsPerPixel));
}

// Writes the image as a Netpbm file, converts it with each way of fetching the rows and compares
// the PNG with what the filter delivers when driven directly.
void ConvertAndCompare(const std::string &netpbm, uint32_t identifier) {
    TempDir dir;
    const std::string input = dir.write("image.pnm", netpbm);
    const FilterRows want = ReadThroughFilter(netpbm, identifier);
    ASSERT_TRUE(want.ok);
    const std::vector<uint8_t> wantSamples = ExpectedPngSamples(want);

    const std::vector<std::vector<std::string>> ways = {
        {},
        {"--rows-per-call", "1"},
        {"--rows-per-call", "3"},
        {"--check-restart"},
        {"--check-restart", "--rows-per-call", "2"},
        {"--no-reduce"},
        {"--no-reduce", "--check-restart"},
    };
    for (const std::vector<std::string> &way : ways) {
        std::string shown;
        for (const std::string &arg : way) shown += arg + " ";
        SCOPED_TRACE("ktview " + shown);
        const std::string output = dir.file("image.png");
        std::vector<std::string> args = way;
        args.insert(args.end(), {input, "-o", output});
        RunResult run = RunKtview(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const std::string &line : run.errLines()) {
            EXPECT_EQ(line.rfind("ktview: " + input + ": note: maxval ", 0), 0u) << "nothing but a note of the depth";
        }
        DecodedPng have = DecodePng(output);
        ASSERT_TRUE(have.ok) << have.error;
        EXPECT_EQ(have.width, want.width);
        EXPECT_EQ(have.height, want.height);
        if (std::find(way.begin(), way.end(), "--no-reduce") != way.end()) ExpectDeliveredLayout(have, want);
        ASSERT_EQ(have.pixels.size(), wantSamples.size());
        auto [differs, _] = std::mismatch(have.pixels.begin(), have.pixels.end(), wantSamples.begin());
        EXPECT_TRUE(differs == have.pixels.end())
            << "first difference at sample " << (differs - have.pixels.begin()) << ": have " << int(*differs)
            << ", want " << int(wantSamples[static_cast<size_t>(differs - have.pixels.begin())]);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"image.png", "image.pnm"})) << "no temporary file is left";
    }
}

class EveryVariant : public ::testing::TestWithParam<Fixture> {};

TEST_P(EveryVariant, PngPixelsAreTheFilterRows) {
    const Fixture &f = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(f.type * 7919 + f.maxval));
    // Widths that fill the last byte of a packed row partly and wholly, and rows enough to make
    // the restart check restore points between the first and the last.
    for (uint32_t width : {1u, 8u, 13u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        kttest::PnmImage image = kttest::RandomImage(rng, f.type, width, 9, f.maxval);
        ConvertAndCompare(kttest::WritePnm(image, f.write), kttest::IdentifierForVariant(f.type));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryVariant, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture> &test) { return std::string(test.param.name); });

TEST(Samples, EveryBundledSampleConvertsToTheFilterRows) {
    const char *samples[] = {"plain-letters.pbm", "plain-steps.pgm",   "plain-bilevel.pgm",
                             "plain-bars.ppm",    "checker.pbm",       "rings.pgm",
                             "deep-ramp.pgm",     "ktpnm-colours.ppm", "deep-colours.ppm"};
    for (const char *name : samples) {
        SCOPED_TRACE(name);
        std::string bytes = ReadFile(std::string(kSamplesDir) + "/" + name);
        ASSERT_FALSE(bytes.empty());
        std::string ext = std::string(name).substr(std::string(name).size() - 3);
        uint32_t id = ext == "pbm" ? KT_FILE_ID_PBM : ext == "pgm" ? KT_FILE_ID_PGM : KT_FILE_ID_PPM;
        ConvertAndCompare(bytes, id);
    }
}

// Where the PNG is the filter's 8-bit or 4-bit view of deeper or odd samples, a conversion says so
// once for the file, and --info in one line.
TEST(Samples, DeepAndSmallMaxvalsAreNotedOnceForTheFile) {
    TempDir dir;
    const std::string deep = "P5 2 1 1000\n\x03\xe8\x01\xf4";
    const struct {
        const char *name;
        std::string bytes;
        std::string note;  // "" for none
    } cases[] = {
        {"deep.pgm", deep + deep + deep,
         "maxval 1000: the filter delivers 8 bits a sample (sample x 255 / maxval, truncated), so the PNG holds that "
         "8-bit view, not the file's deeper samples"},
        {"seven.pgm", "P2 2 1 7\n7 3\n",
         "maxval 7: the filter delivers 4 bits a sample (sample x 15 / maxval, truncated), so the PNG's greys may be "
         "up to 1/15 of full scale darker than exact"},
        {"fifteen.pgm", "P2 2 1 15\n15 3\n", ""},
        {"byte.ppm", "P6 1 1 255\n\x01\x02\x03", ""},
        {"seven.ppm", "P3 1 1 7\n7 3 1\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.write(c.name, c.bytes);
        RunResult run = RunKtview({input});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> want = c.note.empty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"ktview: " + input + ": note: " + c.note};
        EXPECT_EQ(run.errLines(), want);
        RunResult info = RunKtview({"--info", input});
        EXPECT_EQ(info.out.find("  note              " + c.note + "\n") != std::string::npos, !c.note.empty())
            << info.out;
    }
}

// The 16-bit sample is a smooth ramp: read as two bytes per sample each row rises steadily.
TEST(Samples, SixteenBitRampComesOutSmooth) {
    TempDir dir;
    const std::string output = dir.file("ramp.png");
    RunResult run = RunKtview({std::string(kSamplesDir) + "/deep-ramp.pgm", "-o", output});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    DecodedPng png = DecodePng(output);
    ASSERT_TRUE(png.ok) << png.error;
    for (uint32_t x = 1; x < png.width; ++x) {
        ASSERT_GE(png.pixels[3 * x], png.pixels[3 * (x - 1)]) << "at column " << x;
    }
    EXPECT_EQ(png.pixels[0], 0);
    EXPECT_EQ(png.pixels[3 * (png.width - 1)], 255);
}

// An image of several compression pieces: its PNG depends on the image alone, so one thread, two,
// eight, and a batch whose other inputs hold threads while it is converted all write the same
// bytes, and the pixels are the filter's rows.
TEST(Threads, ALargeImageHasTheSameBytesFromOneThreadSeveralAndABatch) {
    struct Large {
        const char *name;
        int type;
        uint32_t width, height, maxval;
    } images[] = {{"colour", 6, 1100, 1000, 255}, {"PBM", 4, 9000, 1000, 1}, {"4-bit grey", 5, 2500, 900, 15}};
    std::mt19937 rng(17);
    for (const Large &large : images) {
        SCOPED_TRACE(large.name);
        TempDir dir;
        const std::string netpbm =
            kttest::WritePnm(kttest::RandomImage(rng, large.type, large.width, large.height, large.maxval));
        const std::string input = dir.write("large.pnm", netpbm);
        const std::vector<uint8_t> want =
            ExpectedPngSamples(ReadThroughFilter(netpbm, kttest::IdentifierForVariant(large.type)));
        std::vector<std::string> written;
        for (const char *jobs : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const std::string output = dir.file(std::string("j") + jobs + ".png");
            RunResult run = RunKtview({"-j", jobs, input, "-o", output});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            DecodedPng have = DecodePng(output);
            ASSERT_TRUE(have.ok) << have.error;
            EXPECT_TRUE(have.pixels == want);
            written.push_back(ReadFile(output));
        }
        EXPECT_EQ(written[0], written[1]) << "one thread and two write the same bytes";
        EXPECT_EQ(written[1], written[2]) << "two threads and eight write the same bytes";
        std::vector<std::string> batch = {"-j", "3", input};
        for (int i = 0; i < 4; ++i) {
            batch.push_back(dir.write("other" + std::to_string(i) + ".pnm", netpbm));
        }
        batch.insert(batch.end(), {"-o", dir.file("batch") + "/"});
        RunResult run = RunKtview(batch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(dir.file("batch/large.png")), written[0]) << "in a batch";
    }
}

int CountLines(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The trace shows the host answering stop: one KtStreamRead per slice of rows, and one more for
// the end notice when the last slice ended on a stop, in each of the two passes over the image.
TEST(RowsPerCall, CallsTheFilterOncePerSlice) {
    TempDir dir;
    const std::string input = dir.write("g.pgm", kttest::WritePnm([] {
                                            std::mt19937 rng(5);
                                            return kttest::RandomImage(rng, 5, 6, 10, 255);
                                        }()));
    struct Case {
        const char *rowsPerCall;
        int reads;
    } cases[] = {{"1", 11}, {"3", 4}, {"5", 3}, {"10", 2}, {"11", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("--rows-per-call ") + c.rowsPerCall);
        RunResult run = RunKtview({"--trace", "--rows-per-call", c.rowsPerCall, input, "-o", dir.file("g.png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(CountLines(run.err, "] KtStreamRead("), 2 * c.reads);
        EXPECT_EQ(CountLines(run.err, "SoPutRow("), 2 * 10);
        EXPECT_EQ(CountLines(run.err, "SoNotify(2,"), 2);
    }
}

// The restart check really goes back: it restores several points, and each restore is a KtSetData
// followed by KtStreamSeek.
TEST(CheckRestart, RestoresTheFirstTheLastAndPointsBetween) {
    TempDir dir;
    const std::string input = dir.write("g.ppm", kttest::WritePnm([] {
                                            std::mt19937 rng(6);
                                            return kttest::RandomImage(rng, 3, 4, 20, 255);
                                        }()));
    RunResult run = RunKtview({"--trace", "--check-restart", input, "-o", dir.file("g.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    int restores = CountLines(run.err, "] KtSetData(");
    EXPECT_EQ(CountLines(run.err, "] KtStreamSeek("), restores);
    EXPECT_GE(restores, 4);
    // The palette's trial is the second pass, and its PNG is the one written: no third pass.
    EXPECT_EQ(CountLines(run.err, "KtSetData(position 12, row 0;"), 2)
        << "the point right after the header: after the first pass and in the check";
    EXPECT_EQ(CountLines(run.err, ", row 20;"), 1) << "the point after the last row";
    // The first pass's points before and after it; then a point after every row, plus the one
    // after open and the one after the end notice.
    EXPECT_EQ(CountLines(run.err, "] KtGetData("), 2 + 22);
}

// Every conversion goes back to the first row once, so a filter whose restore goes nowhere is
// noticed by each, whether the second pass runs out of data or delivers other rows.
TEST(CheckRestart, NoticesAFilterWhoseRestoreGoesNowhere) {
    TempDir dir;
    const std::string image = kttest::WritePnm([] {
        std::mt19937 rng(7);
        return kttest::RandomImage(rng, 5, 5, 12, 255);
    }());
    const std::string single = dir.write("g.pgm", image);
    const std::string twice = dir.write("gg.pgm", image + image);
    RunOptions fake;
    fake.environment = {{"KTVIEW_FAKE_FILTER", "skip-seek"}};
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {single, {"--check-restart"}, "restart failed: after going back to the first row, pixel data ends early"},
        {single, {}, "restart failed: after going back to the first row, pixel data ends early"},
        {single, {"--no-reduce"}, "restart failed: after going back to the first row, pixel data ends early"},
        {twice, {}, "image 1: restart failed: after going back to the first row, the rows came back different"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input + " " + (c.options.empty() ? "" : c.options[0]));
        std::vector<std::string> args = {"--filter", kFakeFilterLibrary, c.input, "-o", dir.file("g.png")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = RunKtview(args, fake);
        EXPECT_EQ(run.exitCode, 10);
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_EQ(run.errLines()[0].rfind("ktview: " + c.input + ": " + c.message, 0), 0u) << run.err;
        EXPECT_FALSE(Exists(dir.file("g.png"))) << "a failed restart leaves no PNG";
    }
}

}  // namespace
}  // namespace ktviewtest
