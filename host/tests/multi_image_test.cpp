// A Netpbm file may hold several images one after another: ktview converts each, names the PNGs
// NAME-1.png, NAME-2.png, ..., counts them in --info and --json, and takes bytes after the last
// image that are no image for a warning.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "ktview_runner.h"
#include "support/filter_session.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

// Builds inputs from several Netpbm images, runs ktview on them and checks exit codes, messages,
// reports and PNGs. ThreeImages makes the images as separate parts, and Joined or a plain
// concatenation turns parts into one input. ExpectImages then holds each numbered PNG against the
// same part read alone, so the expected pixels never depend on how ktview splits the joined bytes.
// The tests pick parts by index, so the order in ThreeImages matters to them: 0 is a raw PPM, 1 a
// plain PGM, 2 a plain PBM.
struct Part {
    std::string bytes;
    uint32_t identifier;
};

// Three images of three kinds, plain and raw, each with its own size.
std::vector<Part> ThreeImages() {
    std::mt19937 rng(19);
    kttest::PnmWriteOptions plain;
    plain.finalNewline = false;  // the next header follows the last sample's separator directly
    const kttest::PnmImage colour = kttest::RandomImage(rng, 6, 7, 5, 255);
    const kttest::PnmImage grey = kttest::RandomImage(rng, 2, 9, 4, 200);
    const kttest::PnmImage bilevel = kttest::RandomImage(rng, 1, 12, 3, 1);
    // The extra space puts more whitespace between the second and third image, which ktview must
    // pass over to find the next header. It counts as part of the second part's bytes, so offsets
    // worked out from their size include it.
    return {{kttest::WritePnm(colour), KT_FILE_ID_PPM},
            {kttest::WritePnm(grey) + " ", KT_FILE_ID_PGM},
            {kttest::WritePnm(bilevel, plain), KT_FILE_ID_PBM}};
}

// Adds no separator of its own: a part must already end in whatever its format needs before the
// next header.
std::string Joined(const std::vector<Part> &parts) {
    std::string all;
    for (const Part &part : parts) all += part.bytes;
    return all;
}

// Each PNG holds the pixels of its image, read on its own.
void ExpectImages(const TempDir &dir, const std::string &stem, const std::vector<Part> &parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        // Numbers start at 1, so part 0 with the stem "three" is looked up as three-1.png.
        const std::string png = dir.file(stem + "-" + std::to_string(i + 1) + ".png");
        SCOPED_TRACE(png);
        DecodedPng have = DecodePng(png);
        // An assertion leaves only this helper. After a PNG that cannot be decoded the remaining
        // parts go unchecked, but the calling test carries on.
        ASSERT_TRUE(have.ok) << have.error;
        EXPECT_EQ(have.pixels, ExpectedPngSamples(ReadThroughFilter(parts[i].bytes, parts[i].identifier)));
    }
}

TEST(SeveralImages, EachBecomesANumberedPngWithItsOwnPixels) {
    TempDir dir;
    const std::vector<Part> parts = ThreeImages();
    const std::string input = dir.write("three.pnm", Joined(parts) + "\n# the end\n");
    RunResult run = RunKtview({"-v", input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Comparing the full list, not searching it, is what rules out a warning and fixes the order
    // of the messages.
    EXPECT_EQ(run.errLines(), (std::vector<std::string>{"ktview: " + input + ": wrote " + dir.file("three-1.png"),
                                                        "ktview: " + input + ": wrote " + dir.file("three-2.png"),
                                                        "ktview: " + input + ": wrote " + dir.file("three-3.png")}))
        << "whitespace and a comment after the last image are no warning";
    ExpectImages(dir, "three", parts);
    // With more than one image the first is numbered too; the bare name is not used.
    EXPECT_FALSE(Exists(dir.file("three.png")));

    // The same input is reported twice, since the count depends on the option: null without
    // --verify, 3 with it.
    for (bool verify : {false, true}) {
        std::vector<std::string> args = {"--json", input};
        if (verify) args.push_back("--verify");
        run = RunKtview(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        nlohmann::json report = nlohmann::json::parse(run.out);
        // The second image's pixel data is plain: only reading its rows finds its end.
        EXPECT_EQ(report["files"][0]["images"], verify ? nlohmann::json(3) : nlohmann::json(nullptr))
            << "--verify " << verify;
        EXPECT_EQ(report["files"][0]["variant"], "P6") << "the first image is described";
    }
    // The text report gives a lower bound where the JSON has null. Image 1 is raw, so its 7 x 5 x
    // 3 = 105 bytes of pixels can be passed over by size to reach image 2, and there the plain
    // data stops the count.
    run = RunKtview({"--info", input});
    EXPECT_NE(run.out.find("  images            2 or more: image 2 holds plain pixel data, which must be read to "
                           "find its end (--verify counts them)\n"),
              std::string::npos)
        << run.out;
}

TEST(SeveralImages, StandardInputTooAndNeverToStandardOutput) {
    TempDir dir;
    const std::vector<Part> parts = ThreeImages();
    RunOptions pipe;
    // The three runs below share these options, so each is given the same joined bytes on its
    // standard input.
    pipe.stdinBytes = Joined(parts);
    RunResult run = RunKtview({"-", "-o", dir.file("piped.png")}, pipe);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectImages(dir, "piped", parts);

    // The refusal has to come before the first PNG is sent, so ktview must know of the second
    // image before it writes anything to standard output.
    run = RunKtview({"-", "-o", "-"}, pipe);
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.out, "") << "not even the first PNG";
    EXPECT_EQ(run.errLines(),
              std::vector<std::string>{"ktview: standard input: holds more than one image, and standard output takes "
                                       "one PNG; name a file or a directory with -o"});

    run = RunKtview({"--json", "--verify", "-"}, pipe);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["files"][0]["images"], 3);
}

TEST(SeveralImages, BytesAfterTheLastImageAreAWarning) {
    TempDir dir;
    const std::vector<Part> parts = ThreeImages();
    struct Case {
        std::string name;
        std::vector<Part> images;
        std::string after;
        // Trailing bytes do not count as an image: one image followed by garbage keeps the bare
        // name, as one.png, and only two or more are numbered.
        std::vector<std::string> pngs;
        std::string warning;
    } cases[] = {
        {"one.pgm", {parts[1]}, "\nGIF89a", {"one.png"}, "after the image"},
        {"zip.pgm", {parts[1]}, "PK\x03\x04", {"zip.png"}, "after the image"},
        {"pam.pgm", {parts[0], parts[1]}, "P7\nWIDTH 1\n", {"pam-1.png", "pam-2.png"}, "after the last image"},
        {"three.pnm", parts, "garbage", {"three-1.png", "three-2.png", "three-3.png"}, "after the last image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Joined(c.images);
        const std::string input = dir.write(c.name, bytes + c.after);
        RunResult run = RunKtview({input});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The reported offset is that of the first byte that is not whitespace. If the images take
        // 60 bytes, "\nGIF89a" is reported from 61 and "garbage" from 60.
        const size_t garbageAt = bytes.size() + (c.after[0] == '\n' ? 1 : 0);
        EXPECT_EQ(run.errLines(), std::vector<std::string>{"ktview: " + input + ": warning: the bytes from offset " +
                                                           std::to_string(garbageAt) + " on, " + c.warning +
                                                           ", are not a Netpbm image; ignored"});
        for (const std::string &png : c.pngs) EXPECT_TRUE(DecodePng(dir.file(png)).ok) << png;
        run = RunKtview({"--json", "--verify", input});
        // The count leaves the trailing bytes out, and the warning on standard error appears once
        // in the report too.
        EXPECT_EQ(nlohmann::json::parse(run.out)["files"][0]["images"], c.images.size());
        EXPECT_EQ(nlohmann::json::parse(run.out)["files"][0]["warnings"].size(), 1u);
    }
}

TEST(SeveralImages, ALaterImageThatFailsKeepsTheEarlierPngs) {
    TempDir dir;
    const std::vector<Part> parts = ThreeImages();
    // A row of the second copy is 7 x 3 = 21 bytes, so dropping 4 bytes shortens only its last
    // row, which is why the message names row 5 of 5.
    const std::string input =
        dir.write("cut.pnm", parts[0].bytes + parts[0].bytes.substr(0, parts[0].bytes.size() - 4));
    RunResult run = RunKtview({input});
    // Pixel data that ends early gives 8, while the refused outputs in the other tests give 9.
    EXPECT_EQ(run.exitCode, 8);
    EXPECT_EQ(run.errLines(),
              std::vector<std::string>{"ktview: " + input + ": image 2: pixel data ends early at row 5 of 5"});
    EXPECT_TRUE(DecodePng(dir.file("cut-1.png")).ok);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut-1.png", "cut.pnm"})) << "no partial second PNG";

    run = RunKtview({"--json", "--verify", input});
    EXPECT_EQ(run.exitCode, 8);
    // The image that failed is counted as well: one whole and one cut make 2.
    EXPECT_EQ(nlohmann::json::parse(run.out)["files"][0]["images"], 2);
    EXPECT_EQ(nlohmann::json::parse(run.out)["files"][0]["error"], "image 2: pixel data ends early at row 5 of 5");
}

TEST(SeveralImages, NumberedPngsAreRefusedOrKeptAsAnyPng) {
    TempDir dir;
    const std::vector<Part> parts = ThreeImages();
    const std::string pair = dir.write("pair.ppm", parts[0].bytes + parts[0].bytes);
    // Another input's PNG is pair-1.png: the first image of pair.ppm may not take it.
    const std::string other = dir.write("pair-1.ppm", parts[0].bytes);
    // The clash shows only once pair.ppm turns out to hold several images, because by their names
    // alone the two inputs give pair.png and pair-1.png. The refusal stops the whole of pair.ppm,
    // so pair-2.png is not written either.
    RunResult run = RunKtview({pair, other, "-o", dir.path() + "/"});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.errLines(),
              (std::vector<std::string>{"ktview: " + pair + ": image 1: its PNG " + dir.file("pair-1.png") +
                                            " is also the PNG of " + other + "; rename one of them",
                                        "ktview: 1 of 2 inputs failed"}));
    // The -n run below needs this file in place, so the test stops here without it.
    ASSERT_TRUE(Exists(dir.file("pair-1.png")));
    EXPECT_FALSE(Exists(dir.file("pair-2.png")));

    // With -n an existing numbered PNG is kept and said, and the others are written.
    const std::string before = ReadFile(dir.file("pair-1.png"));
    // Run without the other input, so nothing claims pair-1.png twice and only the existing file
    // matters. A skipped image is no failure: the exit code stays 0.
    run = RunKtview({"-n", pair});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.errLines(), std::vector<std::string>{"ktview: " + pair + ": skipped: " + dir.file("pair-1.png") +
                                                       " exists and --no-clobber keeps it"});
    EXPECT_EQ(ReadFile(dir.file("pair-1.png")), before);
    EXPECT_TRUE(DecodePng(dir.file("pair-2.png")).ok);
}

TEST(SeveralImages, ANameClashNamesTheNumberedPngs) {
    TempDir dir;
    const std::vector<Part> parts = ThreeImages();
    const std::string ppm = dir.write("three.ppm", parts[0].bytes + parts[0].bytes + parts[0].bytes);
    // The PBM part is written without its final newline, so the copies are separated here by hand.
    const std::string pbm = dir.write("three.pbm", parts[2].bytes + "\n" + parts[2].bytes + "\n" + parts[2].bytes);
    // Both inputs have the stem "three". The first on the command line keeps the names and the
    // second is refused as a whole, before it writes a PNG.
    RunResult run = RunKtview({ppm, pbm});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.errLines(), (std::vector<std::string>{"ktview: " + pbm + ": its PNG " + dir.file("three-1.png") +
                                                            " is also the PNG of " + ppm + "; rename one of them",
                                                        "ktview: 1 of 2 inputs failed"}));
    // The expected names are in byte order, where '-' comes before '.', so the PNGs stand ahead of
    // the inputs.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"three-1.png", "three-2.png", "three-3.png", "three.pbm", "three.ppm"}));
    // The pixels show that the PNGs are those of the PPM, three times the same image, and not of
    // the refused PBM.
    ExpectImages(dir, "three", {parts[0], parts[0], parts[0]});
}

}  // namespace
}  // namespace ktviewtest
