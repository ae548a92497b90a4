// ktview's PNGs against those of Netpbm's own converter, pnmtopng (Debian's netpbm package), on
// the bundled samples, on images that the package's generators write, and on generated
// few-colour, grey-in-colour and photo-like images: none may
// be more than 2 % (and one chunk's overhead) larger, all together no larger, and each decodes to
// the rows the filter delivered and, where pnmtopng keeps 8 bits, to pnmtopng's pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "ktview_runner.h"
#include "support/pnm_writer.h"
#include "support/test_instance.h"

namespace ktviewtest {
namespace {

// Both allowances apply together: where pnmtopng writes 5000 bytes, ktview may write 5000 * 1.02 +
// 12 = 5112. The fixed part matters for tiny PNGs, of which 2 % is only a byte or two.
constexpr double kAllowedGrowth = 0.02;
constexpr size_t kChunkOverhead = 12;  // a chunk's length, type and CRC

// Tries each PATH entry in order and returns the first executable match, or an empty string, on
// which the test skips itself. A result always holds a slash, which WrittenByNetpbm needs to find
// the directory.
std::string FindPnmtopng() {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        // With "/usr/bin:/bin", 13 characters long, start is 0, then 9. The second search finds no
        // colon, so end becomes 13 and start 14, which ends the loop.
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/pnmtopng";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

struct SampleInput {
    std::string name;
    std::string bytes;
    // Handed to ReadThroughFilter with the bytes, so it must match the kind of image they hold.
    uint32_t identifier;
    bool samePixelsAsPnmtopng;  // false where pnmtopng keeps more than 8 bits
};

std::vector<SampleInput> Inputs() {
    std::vector<SampleInput> inputs;
    const struct {
        const char *name;
        bool deep;
    } samples[] = {{"checker.pbm", false},     {"plain-letters.pbm", false}, {"plain-bilevel.pgm", false},
                   {"plain-steps.pgm", false}, {"rings.pgm", false},         {"deep-ramp.pgm", true},
                   {"plain-bars.ppm", false},  {"ktpnm-colours.ppm", false}, {"deep-colours.ppm", true}};
    for (const auto &s : samples) {
        const std::string name = s.name;
        // Names here must end in a three-letter extension; whatever is neither pbm nor pgm is
        // taken for a PPM.
        const std::string ext = name.substr(name.size() - 3);
        const uint32_t id = ext == "pbm" ? KT_FILE_ID_PBM : ext == "pgm" ? KT_FILE_ID_PGM : KT_FILE_ID_PPM;
        inputs.push_back({name, ReadFile(std::string(kSamplesDir) + "/" + name), id, !s.deep});
    }
    // Only for images of at most 8 bits a sample, since it always asks for the comparison with
    // pnmtopng's pixels.
    auto add = [&](const char *name, const kttest::PnmImage &image) {
        inputs.push_back({name, kttest::WritePnm(image), kttest::IdentifierForVariant(image.type), true});
    };
    const uint32_t palette[5][3] = {{200, 30, 40}, {20, 120, 220}, {250, 250, 240}, {10, 10, 10}, {90, 200, 60}};
    add("two-colours.ppm", ImageOf(6, 256, 256, 255, [&](uint32_t x, uint32_t y) {
            // Squares of 16 pixels: (0, 0) takes entry 0, (16, 0) entry 1 and (16, 16) entry 0
            // again.
            const uint32_t *c = palette[(x / 16 + y / 16) % 2];
            return std::vector<uint32_t>{c[0], c[1], c[2]};
        }));
    add("five-colours.ppm", ImageOf(6, 240, 160, 255, [&](uint32_t x, uint32_t y) {
            const uint32_t *c = palette[(x * x + y * 3) / 97 % 5];
            return std::vector<uint32_t>{c[0], c[1], c[2]};
        }));
    add("chart-40-colours.ppm", ImageOf(6, 200, 120, 255, [](uint32_t x, uint32_t y) {
            // k runs from 0 to 39, one for each cell of 10 by 24 pixels, and the columns repeat
            // after 80 pixels. At (75, 50) it is 7 + 8 * 2 = 23, which gives {138, 140, 83}. Up to
            // k = 39 the first two samples stay within 0 to 255 without a modulo.
            const uint32_t k = (x / 10) % 8 + 8 * ((y / 24) % 5);
            return std::vector<uint32_t>{k * 6, 255 - k * 5, (k * 37) % 256};
        }));
    add("grey-in-colour.ppm",
        ImageOf(6, 256, 128, 255, [](uint32_t x, uint32_t y) { return std::vector<uint32_t>(3, (x + y) % 256); }));
    add("four-greys-in-colour.ppm", ImageOf(6, 128, 128, 255, [](uint32_t x, uint32_t y) {
            // Gives 0, 85, 170 and 255, the levels that 2-bit grey holds exactly.
            return std::vector<uint32_t>(3, 85 * ((x / 8 + y / 8) % 4));
        }));
    // One generator with a fixed seed feeds both photo-like images, so adding, removing or
    // reordering draws in the first changes the second. The modulo is used on its raw output
    // because the standard fixes that sequence, but not the results of its distributions.
    std::mt19937 rng(42);
    add("photo-like.ppm", ImageOf(6, 256, 192, 255, [&rng](uint32_t x, uint32_t y) {
            auto noise = [&rng] { return static_cast<uint32_t>(rng() % 24); };
            // The braces make the three draws happen from left to right, so each channel gets the
            // same noise on every compiler. Red can wrap: 255 + 23 becomes 22.
            return std::vector<uint32_t>{(x + noise()) % 256, (y + noise()) % 256, (x * y / 256 + noise()) % 256};
        }));
    add("photo-like.pgm", ImageOf(5, 256, 192, 255, [&rng](uint32_t x, uint32_t y) {
            return std::vector<uint32_t>{(x / 2 + y / 2 + static_cast<uint32_t>(rng() % 16)) % 256};
        }));
    return inputs;
}

// Images that the netpbm package's own generators write, seeded so that they come out the same.
std::vector<SampleInput> WrittenByNetpbm(const std::string &pnmtopng, const TempDir &dir) {
    // Keeps the slash, so "/usr/bin/pnmtopng" gives "/usr/bin/" and the generators come from the
    // same directory as the converter.
    const std::string bin = pnmtopng.substr(0, pnmtopng.rfind('/') + 1);
    const struct {
        const char *name;
        const char *command;
        uint32_t identifier;
    } made[] = {
        {"ppmpat-gingham2.ppm", "ppmpat -gingham2 -randomseed=1 200 150", KT_FILE_ID_PPM},
        {"ppmpat-madras.ppm", "ppmpat -madras -randomseed=1 200 150", KT_FILE_ID_PPM},
        {"ppmpat-camo.ppm", "ppmpat -camo -randomseed=3 200 150", KT_FILE_ID_PPM},
        {"ppmrainbow.ppm", "ppmrainbow -width 200 -height 40 red blue", KT_FILE_ID_PPM},
        {"ppmforge-clouds.ppm", "ppmforge -clouds -seed 7 -width 256 -height 192", KT_FILE_ID_PPM},
        {"pgmramp-ellipse.pgm", "pgmramp -ellipse 200 150", KT_FILE_ID_PGM},
        {"pbmmake-gray.pbm", "pbmmake -gray 123 77", KT_FILE_ID_PBM},
    };
    std::vector<SampleInput> inputs;
    for (const auto &m : made) {
        const std::string path = dir.file(m.name);
        const std::string command = bin + m.command + " > '" + path + "' 2>/dev/null";
        // An ASSERT cannot stand in a function that returns a value. After a failure the input is
        // still added, with whatever the file holds.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        inputs.push_back({m.name, ReadFile(path), m.identifier, true});
    }
    return inputs;
}

// Every input is converted three times, by pnmtopng, by ktview and by ktview with --no-reduce; the
// last size only goes into the printed table. Input names must differ, as all files lie in one
// directory and are named after them.
TEST(Pnmtopng, KtviewPngsAreNoLargerAndHoldTheSamePixels) {
    const std::string pnmtopng = FindPnmtopng();
    if (pnmtopng.empty()) GTEST_SKIP() << "pnmtopng is not installed (Debian's netpbm package)";
    TempDir dir;
    std::vector<SampleInput> inputs = Inputs();
    for (SampleInput &input : WrittenByNetpbm(pnmtopng, dir)) inputs.push_back(std::move(input));
    size_t totalOurs = 0, totalTheirs = 0;
    std::string table = "\n| image | pnmtopng | ktview | ktview --no-reduce |\n| --- | ---: | ---: | ---: |\n";
    for (const SampleInput &input : inputs) {
        SCOPED_TRACE(input.name);
        const std::string in = dir.write(input.name, input.bytes);
        const std::string theirs = dir.file(input.name + ".pnmtopng.png");
        const std::string ours = dir.file(input.name + ".ktview.png");
        const std::string kept = dir.file(input.name + ".kept.png");
        const std::string command = "'" + pnmtopng + "' '" + in + "' > '" + theirs + "' 2>/dev/null";
        // A converter that fails ends the whole test, before the table is printed, while a PNG
        // that is too large only records a failure and lets the other inputs run.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        RunResult run = RunKtview({in, "-o", ours});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = RunKtview({"--no-reduce", in, "-o", kept});
        ASSERT_EQ(run.exitCode, 0) << run.err;

        const size_t ourSize = ReadFile(ours).size(), theirSize = ReadFile(theirs).size();
        totalOurs += ourSize;
        totalTheirs += theirSize;
        table += "| " + input.name + " | " + std::to_string(theirSize) + " | " + std::to_string(ourSize) + " | " +
                 std::to_string(ReadFile(kept).size()) + " |\n";
        EXPECT_LE(static_cast<double>(ourSize),
                  static_cast<double>(theirSize) * (1 + kAllowedGrowth) + static_cast<double>(kChunkOverhead))
            << "ktview " << ourSize << " bytes, pnmtopng " << theirSize;

        DecodedPng have = DecodePng(ours);
        ASSERT_TRUE(have.ok) << have.error;
        // The expected rows come from the input's bytes through the filter, not from pnmtopng, so
        // this check also covers the deep samples.
        EXPECT_EQ(have.pixels, ExpectedPngSamples(ReadThroughFilter(input.bytes, input.identifier)));
        if (input.samePixelsAsPnmtopng) {
            DecodedPng other = DecodePng(theirs);
            ASSERT_TRUE(other.ok) << other.error;
            // Compares decoded pixels, so the two PNGs may differ in colour type and bit depth.
            EXPECT_EQ(have.pixels, other.pixels) << "pnmtopng's pixels";
        }
    }
    table += "| all | " + std::to_string(totalTheirs) + " | " + std::to_string(totalOurs) + " | |\n";
    std::printf("%s", table.c_str());
    // No allowance here: what one image loses within its 2 % must be won back by others.
    EXPECT_LE(totalOurs, totalTheirs);
}

}  // namespace
}  // namespace ktviewtest
