// ktview writes the smallest exact PNG layout for what an image uses: a palette for few colours,
// grey for grey colour images, the smallest grey depth that holds every value, and keeps 1-bit
// images at 1 bit. Whatever it picks decodes to the rows the filter delivered.
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "ktview_runner.h"
#include "support/filter_session.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

using Pixel = PixelAt;

// Scattered, so that a palette's narrow indices are what makes the PNG small.
uint32_t Scatter(uint32_t x, uint32_t y) { return (x * 7919u + y * 104729u) ^ (x * y * 31u) ^ (x >> 2); }

Pixel Grey(std::vector<uint32_t> levels) {
    return [levels](uint32_t x, uint32_t y) { return std::vector<uint32_t>{levels[Scatter(x, y) % levels.size()]}; };
}

Pixel GreyInColour(std::vector<uint32_t> levels) {
    return [levels](uint32_t x, uint32_t y) { return std::vector<uint32_t>(3, levels[Scatter(x, y) % levels.size()]); };
}

Pixel Colours(uint32_t count) {
    return [count](uint32_t x, uint32_t y) {
        const uint32_t k = Scatter(x, y) % count;
        return std::vector<uint32_t>{k % 256, k / 256 * 100 + 20, (k * 13 + 200) % 256};
    };
}

std::vector<uint32_t> Ramp(uint32_t count, uint32_t step, uint32_t first = 0) {
    std::vector<uint32_t> levels;
    for (uint32_t i = 0; i < count; ++i) levels.push_back(first + i * step);
    return levels;
}

struct LayoutCase {
    const char *name;
    kttest::PnmImage image;
    int colourType;
    int bitDepth;
    int paletteEntries;  // 0: no PLTE chunk
};

void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }

const uint32_t kWidth = 61;  // fills the last byte of packed rows partly
const uint32_t kHeight = 40;

std::vector<LayoutCase> Cases() {
    const int P = PNG_COLOR_TYPE_PALETTE, G = PNG_COLOR_TYPE_GRAY, C = PNG_COLOR_TYPE_RGB;
    auto grey = [](uint32_t maxval, std::vector<uint32_t> levels) {
        return ImageOf(5, kWidth, kHeight, maxval, Grey(std::move(levels)));
    };
    auto greyRgb = [](std::vector<uint32_t> levels) {
        return ImageOf(6, kWidth, kHeight, 255, GreyInColour(std::move(levels)));
    };
    auto colours = [](uint32_t count) { return ImageOf(6, kWidth, kHeight, 255, Colours(count)); };
    // 256 grey levels, then one red pixel at the very end: 257 colours, so RGB after all.
    kttest::PnmImage lateColour = ImageOf(6, 64, 5, 255, [](uint32_t x, uint32_t y) {
        if (x == 63 && y == 4) return std::vector<uint32_t>{255, 0, 0};
        return std::vector<uint32_t>(3, (x + 64 * y) % 256);
    });
    // Grey 4-bit values, then one value that only 8 bits hold exactly, in the last row.
    kttest::PnmImage lateGrey = ImageOf(5, 40, 6, 255, [](uint32_t x, uint32_t y) {
        return std::vector<uint32_t>{y == 5 && x == 39 ? 100u : 17 * (x % 16)};
    });
    // Few colours in smooth ramps, every row the same: filtered rows without a palette are smaller
    // than the palette's entries alone.
    kttest::PnmImage rainbow = ImageOf(6, 200, 40, 255, [](uint32_t x, uint32_t) {
        return std::vector<uint32_t>{x, 255 - x, (x * 3) % 256};
    });
    kttest::PnmImage greyRamp =
        ImageOf(5, 100, 40, 255, [](uint32_t x, uint32_t) { return std::vector<uint32_t>{2 * x + 1}; });
    return {
        {"TwoColours", colours(2), P, 1, 2},
        {"SmoothFewColours", rainbow, C, 8, 0},
        {"SmoothFewGreys", greyRamp, G, 8, 0},
        {"OneColour", colours(1), P, 1, 1},
        {"ThreeColours", colours(3), P, 2, 3},
        {"FiveColours", colours(5), P, 4, 5},
        {"TwoHundredColours", ImageOf(6, 128, 64, 255, Colours(200)), P, 8, 200},
        {"ManyColours", ImageOf(6, 128, 64, 255, Colours(300)), C, 8, 0},
        {"ColourAppearsLast", lateColour, C, 8, 0},
        {"BlackAndWhiteInColour", greyRgb({0, 255}), G, 1, 0},
        {"FourExactGreysInColour", greyRgb({0, 85, 170, 255}), G, 2, 0},
        {"SixteenExactGreysInColour", greyRgb(Ramp(16, 17)), G, 4, 0},
        {"ThreeOddGreysInColour", greyRgb({0, 128, 255}), P, 2, 3},
        {"GreyRampInColour", ImageOf(6, 64, 4, 255, GreyInColour(Ramp(256, 1))), G, 8, 0},
        {"BlackAndWhiteGrey", grey(255, {0, 255}), G, 1, 0},
        {"ThreeOddGreys", grey(255, {10, 100, 200}), P, 2, 3},
        {"OneOddGrey", grey(255, {77}), P, 1, 1},
        {"TwentyOddGreys", ImageOf(5, 40, 10, 255, Grey(Ramp(20, 12, 3))), G, 8, 0},
        {"FourBitGreyThatTwoBitsHold", grey(3, {0, 1, 2, 3}), G, 2, 0},
        // Three levels that a palette of 2-bit indices holds, but whose 4-bit grey rows compress to
        // fewer bytes than the palette's rows and entries together: the trial keeps grey.
        {"FourBitGreyOddLevels", grey(15, {1, 2, 3}), G, 4, 0},
        {"FourBitGreyAllLevels", grey(15, Ramp(16, 1)), G, 4, 0},
        {"OddGreyAppearsLast", lateGrey, G, 8, 0},
        {"SixteenBitGreyOfTwoLevels", grey(65535, {0, 65535}), G, 1, 0},
        {"WhitePbmStaysOneBit", ImageOf(4, kWidth, kHeight, 1, Grey({0})), G, 1, 0},
        {"BilevelPgmStaysOneBit", grey(1, {0, 1}), G, 1, 0},
    };
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, SmallestExactLayoutDecodesToTheFilterRows) {
    const LayoutCase &c = GetParam();
    TempDir dir;
    const std::string netpbm = kttest::WritePnm(c.image);
    const std::string input = dir.write("in.pnm", netpbm);
    const FilterRows want = ReadThroughFilter(netpbm, kttest::IdentifierForVariant(c.image.type));
    ASSERT_TRUE(want.ok);
    for (const char *rowsPerCall : {"0", "1"}) {
        SCOPED_TRACE(std::string("rows per call ") + rowsPerCall);
        std::vector<std::string> args = {input, "-o", dir.file("out.png")};
        if (std::string(rowsPerCall) != "0") args.insert(args.end(), {"--rows-per-call", rowsPerCall});
        RunResult run = RunKtview(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        DecodedPng png = DecodePng(dir.file("out.png"));
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.colourType, c.colourType);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        EXPECT_EQ(png.paletteEntries, c.paletteEntries);
        EXPECT_EQ(png.pixels, ExpectedPngSamples(want));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Layouts, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LayoutCase> &test) { return std::string(test.param.name); });

// --no-reduce keeps the layout the filter delivers; -z keeps its meaning either way.
TEST(Layouts, NoReduceKeepsTheDeliveredLayoutAndCompressionLevelsStillApply) {
    TempDir dir;
    const std::string input = dir.write("two.ppm", kttest::WritePnm(ImageOf(6, 64, 64, 255, Colours(2))));
    RunResult run = RunKtview({"--no-reduce", input, "-o", dir.file("kept.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    DecodedPng kept = DecodePng(dir.file("kept.png"));
    EXPECT_EQ(kept.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(kept.bitDepth, 8);
    for (const char *level : {"0", "9"}) {
        const std::string reduced = dir.file(std::string("z") + level + ".png");
        run = RunKtview({"-z", level, input, "-o", reduced});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(DecodePng(reduced).pixels, kept.pixels);
    }
    // Level 0 stores the 1-bit rows as they are: 64 rows of a filter byte and 8 bytes, and more.
    EXPECT_GT(ReadFile(dir.file("z0.png")).size(), 64u * 9);
    EXPECT_LT(ReadFile(dir.file("z9.png")).size(), 64u * 9);
}

}  // namespace
}  // namespace ktviewtest
