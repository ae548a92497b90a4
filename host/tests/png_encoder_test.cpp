// ktview's PNG encoder on its own: every layout PNG allows reads back as the rows it was given,
// whether one thread compresses its pieces or several do (and every number of threads writes the
// same bytes); headers PNG cannot hold are refused, and a sink that fails stops it.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ktview/png_encoder.h"
#include "ktview/thread_budget.h"
#include "support/named_case.h"

namespace ktview {
namespace {

// Drives the PNG encoder from memory to memory and checks its output with libpng as an independent
// reader. MakeImage draws rows from a seeded engine, Encode passes them through begin, row and
// finish into a MemorySink, and Read decodes the bytes for ExpectReadsBack to compare. Encode also
// sets up the thread budget and checks that borrowed threads come back, so the tests that use it
// cover that as well. The tests for refused headers and wrong row counts call the encoder
// directly, because they need to see which call fails.
class MemorySink final : public PngByteSink {
public:
    explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    bool write(const uint8_t *bytes, std::size_t size) override {
        // A write that would pass the limit is refused whole and stores nothing, so bytes_ never
        // grows beyond limit_. With a limit of 40 and 33 bytes held, a write of 25 fails and 33
        // remain.
        if (bytes_.size() + size > limit_) return false;
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return true;
    }
    // The Sink test expects the encoder to hand on exactly this text, so the two must change
    // together.
    std::string failure() const override { return "cannot write test.png: No space left on device"; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::size_t limit_;
    std::vector<uint8_t> bytes_;
};

// Each row is packed as PNG stores it, RowBytes long and without a filter byte.
struct Image {
    PngHeader header;
    std::vector<std::vector<uint8_t>> rows;
};

unsigned SamplesOf(PngColourType type) {
    switch (type) {
        case kPngRgb: return 3;
        case kPngGreyAlpha: return 2;
        case kPngRgba: return 4;
        // Grey has one sample a pixel, and so has a palette image, whose sample is the index.
        default: return 1;
    }
}

std::size_t RowBytes(const PngHeader &h) {
    // Rounds up to whole bytes: 17 pixels of 2 bits are 34 bits, and (34 + 7) / 8 = 5 bytes. The
    // width is widened first, so that the product is not worked out in 32 bits.
    return (std::size_t{h.width} * SamplesOf(h.colourType) * h.bitDepth + 7) / 8;
}

// Rows that filters can predict and deflate can match, also far back: copies of earlier rows
// with a few bytes changed, ramps with noise, and noise. Samples stay below the palette's size,
// and a last byte's unused bits are 0.
Image MakeImage(std::mt19937 &engine, PngColourType type, uint8_t depth, uint32_t width, uint32_t height,
                unsigned colours = 0) {
    // Holds the engine by reference, so successive images from one engine differ while a run stays
    // repeatable.
    auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
    Image image;
    image.header.width = width;
    image.header.height = height;
    image.header.bitDepth = depth;
    image.header.colourType = type;
    if (type == kPngPalette) {
        if (colours == 0) colours = 1u << depth;
        for (unsigned i = 0; i < colours; ++i) {
            // Green is the index, so no two entries are equal and a palette written in the wrong
            // order shows up in the comparison.
            image.header.palette.push_back(
                {static_cast<uint8_t>(rng()), static_cast<uint8_t>(i), static_cast<uint8_t>(rng())});
        }
    }
    const std::size_t bytes = RowBytes(image.header);
    const uint64_t samplesPerRow = uint64_t{width} * SamplesOf(type);
    // The largest sample value allowed. A palette image is bounded by its colours and not by its
    // depth: 3 colours at depth 2 give 2, so that index 3, which has no entry, is never drawn.
    const uint32_t top = type == kPngPalette ? colours - 1 : depth == 16 ? 65535 : (1u << depth) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(bytes, 0);
        // 0 copies an earlier row, 1 makes a ramp, 2 makes noise. The first row has nothing to
        // copy, so kind 0 falls through to noise there.
        const unsigned kind = rng() % 3;
        if (kind == 0 && y > 0) {
            // Reaches back 1 to 40 rows, or to row 0 if there are fewer: y = 1 can give only row
            // 0, y = 100 gives rows 60 to 99. The test for y > 0 also keeps the remainder from
            // dividing by 0.
            row = image.rows[y - 1 - rng() % std::min<uint32_t>(y, 40)];
        }
        uint64_t bitAt = 0;
        // bitAt moves on in the loop header, so that the continue below, which keeps a copied
        // sample, still steps over its bits.
        for (uint64_t s = 0; s < samplesPerRow; ++s, bitAt += depth) {
            uint32_t value = 0;
            if (kind == 0 && y > 0) {
                if (rng() % 50 != 0) continue;
                value = rng() % (top + 1);
            } else if (kind == 1) {
                value = static_cast<uint32_t>((s * 7 + y * 3 + rng() % 5) % (top + 1));
            } else {
                value = rng() % (top + 1);
            }
            if (depth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                row[bitAt / 8] = static_cast<uint8_t>(value >> 8);
                row[bitAt / 8 + 1] = static_cast<uint8_t>(value);
            } else {
                // The leftmost pixel takes the highest bits of a byte. At depth 2 the second
                // sample has bitAt 2, so the shift is 8 - 2 - 2 = 4 and the mask 0x30. At depth 8
                // the shift is 0 and the mask covers the byte.
                const unsigned shift = 8 - depth - static_cast<unsigned>(bitAt % 8);
                const uint8_t mask = static_cast<uint8_t>(((1u << depth) - 1) << shift);
                // The old bits are cleared first, because a copied row already holds a sample
                // there.
                row[bitAt / 8] = static_cast<uint8_t>((row[bitAt / 8] & ~mask) | (value << shift));
            }
        }
        image.rows.push_back(std::move(row));
    }
    return image;
}

// On failure, bytes still holds what the sink had accepted until then.
struct Encoded {
    bool ok = false;
    std::string failure;
    std::vector<uint8_t> bytes;
};

// `threads` counts the caller's: 1 compresses in one stream.
Encoded Encode(const Image &image, unsigned threads, std::size_t pieceBytes, int level = -1,
               std::size_t sinkLimit = SIZE_MAX) {
    ThreadBudget budget(threads);
    // Counts the calling thread against the budget, which leaves threads - 1 for the encoder to
    // borrow.
    budget.enter();
    MemorySink sink(sinkLimit);
    Encoded result;
    {
        // The encoder lives in a block of its own, so that it is destroyed before the budget is
        // checked below. Its failure text is copied out while it still exists.
        PngEncoder encoder(sink, "test.png", PngEncoderSettings{level, &budget, pieceBytes});
        result.ok = encoder.begin(image.header);
        // Stops at the first call that fails, and finish is called only if each row was accepted.
        for (std::size_t y = 0; result.ok && y < image.rows.size(); ++y) result.ok = encoder.row(image.rows[y].data());
        if (result.ok) result.ok = encoder.finish();
        result.failure = encoder.failure();
    }
    // Taking as many as the whole budget yields what is free: with 4 threads, the caller holds one
    // and 3 must be left. This holds after a failed encoding too.
    EXPECT_EQ(budget.take(threads), threads - 1) << "every borrowed thread is given back";
    result.bytes = sink.bytes();
    return result;
}

// The PNG read back with libpng, rows exactly as stored (no transformation).
struct ReadBack {
    bool ok = false;
    std::string error;
    PngHeader header;
    std::vector<std::vector<uint8_t>> rows;
};

// A read position in bytes that the caller owns and must keep alive while libpng reads.
struct MemoryReader {
    const std::vector<uint8_t> *bytes;
    std::size_t at;
};

ReadBack Read(const std::vector<uint8_t> &png) {
    ReadBack back;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &back, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    MemoryReader source{&png, 0};
    std::vector<uint8_t> row;
    // With no error handler given, libpng reports an error by jumping back to here. The vector and
    // the source are declared above, so the jump passes over no object that needs destroying, and
    // the return cleans them up.
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        back.ok = false;
        back.error = "libpng refused the PNG";
        back.rows.clear();
        return back;
    }
    png_set_read_fn(reader, &source, [](png_structp p, png_bytep to, png_size_t size) {
        auto *from = static_cast<MemoryReader *>(png_get_io_ptr(p));
        // A PNG that is cut short ends in the error branch above instead of reading beyond the
        // vector.
        if (from->at + size > from->bytes->size()) png_error(p, "read past the end");
        std::memcpy(to, from->bytes->data() + from->at, size);
        from->at += size;
    });
    // By default libpng refuses images more than a million pixels wide or high; this raises the
    // limit to the largest size PNG itself allows.
    png_set_user_limits(reader, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(reader, info);
    back.header.width = png_get_image_width(reader, info);
    back.header.height = png_get_image_height(reader, info);
    back.header.bitDepth = png_get_bit_depth(reader, info);
    back.header.colourType = static_cast<PngColourType>(png_get_color_type(reader, info));
    png_colorp palette = nullptr;
    int colours = 0;
    // The palette pointer refers to libpng's own memory, so the colours are copied before the
    // structures are destroyed.
    if (png_get_PLTE(reader, info, &palette, &colours) != 0) {
        for (int i = 0; i < colours; ++i)
            back.header.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
    }
    row.resize(png_get_rowbytes(reader, info));
    for (uint32_t y = 0; y < back.header.height; ++y) {
        png_read_row(reader, row.data(), nullptr);
        back.rows.push_back(row);
    }
    // Reads on to the end chunk, so that damage after the last row is found as well.
    png_read_end(reader, nullptr);
    png_destroy_read_struct(&reader, &info, nullptr);
    back.ok = true;
    return back;
}

void ExpectReadsBack(const Encoded &encoded, const Image &image) {
    ASSERT_TRUE(encoded.ok) << encoded.failure;
    ReadBack back = Read(encoded.bytes);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.header.width, image.header.width);
    EXPECT_EQ(back.header.height, image.header.height);
    EXPECT_EQ(back.header.bitDepth, image.header.bitDepth);
    EXPECT_EQ(back.header.colourType, image.header.colourType);
    EXPECT_EQ(back.header.palette, image.header.palette);
    ASSERT_EQ(back.rows.size(), image.rows.size());
    // Compares row by row and stops at the first difference, which names that row instead of
    // printing whole images.
    for (std::size_t y = 0; y < image.rows.size(); ++y) ASSERT_EQ(back.rows[y], image.rows[y]) << "row " << y;
}

struct Layout {
    const char *name;
    PngColourType type;
    uint8_t depth;
    unsigned colours;  // palette images: 0 for as many as the depth allows
};

// The 15 pairs of colour type and bit depth that PNG allows. Two palette entries have fewer
// colours than their depth can index, so that the palette's length is tested apart from the depth.
const Layout kLayouts[] = {
    {"Grey1", kPngGrey, 1, 0},
    {"Grey2", kPngGrey, 2, 0},
    {"Grey4", kPngGrey, 4, 0},
    {"Grey8", kPngGrey, 8, 0},
    {"Grey16", kPngGrey, 16, 0},
    {"Rgb8", kPngRgb, 8, 0},
    {"Rgb16", kPngRgb, 16, 0},
    {"Palette1", kPngPalette, 1, 0},
    {"Palette2Of3", kPngPalette, 2, 3},
    {"Palette4", kPngPalette, 4, 0},
    {"Palette8Of200", kPngPalette, 8, 200},
    {"GreyAlpha8", kPngGreyAlpha, 8, 0},
    {"GreyAlpha16", kPngGreyAlpha, 16, 0},
    {"Rgba8", kPngRgba, 8, 0},
    {"Rgba16", kPngRgba, 16, 0},
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const Layout &layout, std::ostream *out) { *out << layout.name; }

class EveryLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(EveryLayout, ReadsBackAsItsRowsInOnePieceAndInMany) {
    const Layout &l = GetParam();
    // Each layout has its own seed, so its images stay the same whichever other cases run.
    std::mt19937 rng(static_cast<uint32_t>(l.type * 31 + l.depth));
    // The odd widths leave the last byte partly used at low depths: 5 pixels of 1 bit fill 5 of
    // its 8 bits.
    for (uint32_t width : {1u, 5u, 17u, 300u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Image image = MakeImage(rng, l.type, l.depth, width, 40, l.colours);
        ExpectReadsBack(Encode(image, 1, 0), image);
        // Pieces of a few rows, joined into one stream.
        ExpectReadsBack(Encode(image, 1, 64), image);
        ExpectReadsBack(Encode(image, 4, 64), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout, ::testing::ValuesIn(kLayouts), kttest::CaseName());

TEST(Pieces, AnyNumberOfThreadsWritesTheSameBytes) {
    std::mt19937 rng(5);
    struct Shape {
        uint32_t width, height;
        std::size_t pieceBytes;
    };
    // Pieces far smaller than deflate's window, so that a piece may be primed from several before
    // it; one row a piece (so that pieces end at every bit of a byte); rows longer than the window.
    const Shape shapes[] = {{300, 200, 4096}, {40, 50, 1}, {12000, 12, 50000}};
    for (const Shape &shape : shapes) {
        const Image image = MakeImage(rng, kPngRgb, 8, shape.width, shape.height);
        for (int level = -1; level <= 9; ++level) {
            SCOPED_TRACE("width " + std::to_string(shape.width) + ", level " + std::to_string(level));
            // The result of one thread is the reference. It alone is read back, since equal bytes
            // from more threads must decode to the same rows.
            const Encoded one = Encode(image, 1, shape.pieceBytes, level);
            ExpectReadsBack(one, image);
            for (unsigned threads : {2u, 3u, 5u, 9u}) {
                const Encoded more = Encode(image, threads, shape.pieceBytes, level);
                EXPECT_EQ(more.bytes, one.bytes) << threads << " threads";
            }
        }
    }
}

// PNG's own writer with its default settings, for the size of what it writes.
std::size_t LibpngSize(const Image &image) {
    // libpng's simplified interface wants the struct zeroed and its version set. The format is
    // fixed to 8-bit RGB, so only images of that kind may be passed in.
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = image.header.width;
    out.height = image.header.height;
    out.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels;
    for (const std::vector<uint8_t> &row : image.rows) pixels.insert(pixels.end(), row.begin(), row.end());
    png_alloc_size_t size = 0;
    // Without a buffer libpng only works out the size. The row stride of 0 means rows packed one
    // after another, as they were joined above.
    EXPECT_TRUE(png_image_write_to_memory(&out, nullptr, &size, 0, pixels.data(), 0, nullptr));
    return size;
}

TEST(Compression, IsAsGoodAsLibpngsDefaultInOnePieceAndInMany) {
    // Soft shapes and noise, as in a photo.
    std::mt19937 rng(11);
    Image image;
    image.header = {600, 400, 8, kPngRgb, {}};
    std::normal_distribution<double> noise(0.0, 2.0);
    for (uint32_t y = 0; y < image.header.height; ++y) {
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < image.header.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The three channels have different periods (40, 49 and 58), so they are not
                // copies of one another. The clamp keeps the conversion to a byte defined whatever
                // the noise adds.
                const double v = 128 + 60 * std::sin(x / (40.0 + 9 * c)) * std::cos(y / 55.0) + noise(rng);
                row.push_back(static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)));
            }
        }
        image.rows.push_back(row);
    }
    const std::size_t libpng = LibpngSize(image);
    const Encoded one = Encode(image, 1, 0);
    // Rows of 1,800 bytes make about 36 to a piece, so the 720,000 bytes are split into about 11
    // pieces.
    const Encoded pieces = Encode(image, 4, 64 * 1024);
    ASSERT_TRUE(one.ok && pieces.ok);
    // Allows one percent over libpng's size for the same image. A fixed size would not do, since
    // the values of normal_distribution differ between standard libraries.
    EXPECT_LE(one.bytes.size(), libpng + libpng / 100);
    EXPECT_LE(pieces.bytes.size(), libpng + libpng / 100);
}

struct BadHeader {
    const char *name;
    PngHeader header;
    const char *failure;
};

// The sizes sit right at the edge: 0x80000000 is one more than the largest width or height PNG can
// hold, and 3 colours are one more than depth 1 can index.
const BadHeader kBadHeaders[] = {
    {"NoColumns", {0, 5, 8, kPngGrey, {}}, "the image is empty (0 x 5 pixels), which PNG cannot hold"},
    {"NoRows", {3, 0, 8, kPngRgb, {}}, "the image is empty (3 x 0 pixels), which PNG cannot hold"},
    {"TooWide", {0x80000000u, 1, 1, kPngGrey, {}}, "the image is 2147483648 pixels wide, more than PNG can hold"},
    {"TooHigh", {1, 0x80000000u, 1, kPngGrey, {}}, "the image is 2147483648 pixels high, more than PNG can hold"},
    {"FourBitColour",
     {2, 2, 4, kPngRgb, {}},
     "cannot write test.png as PNG: bit depth 4 is not allowed for colour type 2"},
    {"SixteenBitPalette",
     {2, 2, 16, kPngPalette, {{1, 2, 3}}},
     "cannot write test.png as PNG: bit depth 16 is not allowed for colour type 3"},
    {"PaletteMissing",
     {2, 2, 8, kPngPalette, {}},
     "cannot write test.png as PNG: a palette image of bit depth 8 needs 1 to 256 colours, not 0"},
    {"PaletteTooLargeForTheDepth",
     {2, 2, 1, kPngPalette, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
     "cannot write test.png as PNG: a palette image of bit depth 1 needs 1 to 2 colours, not 3"},
    {"GreyWithPalette", {2, 2, 8, kPngGrey, {{0, 0, 0}}}, "cannot write test.png as PNG: a grey image has no palette"},
};

void PrintTo(const BadHeader &bad, std::ostream *out) { *out << bad.name; }

class RefusedHeader : public ::testing::TestWithParam<BadHeader> {};

TEST_P(RefusedHeader, WritesNothingAndSaysWhy) {
    MemorySink sink;
    ThreadBudget budget(4);
    PngEncoder encoder(sink, "test.png", PngEncoderSettings{-1, &budget, 0});
    EXPECT_FALSE(encoder.begin(GetParam().header));
    EXPECT_EQ(encoder.failure(), GetParam().failure);
    EXPECT_TRUE(sink.bytes().empty());
    // After a refused header, row and finish must fail too. The widest header would need rows of
    // 268,435,456 bytes, so row must refuse without reading these 8.
    const uint8_t row[8] = {};
    EXPECT_FALSE(encoder.row(row));
    EXPECT_FALSE(encoder.finish());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedHeader, ::testing::ValuesIn(kBadHeaders), kttest::CaseName());

TEST(Rows, MoreOrFewerThanTheHeaderSaysAreRefused) {
    std::mt19937 rng(3);
    const Image image = MakeImage(rng, kPngGrey, 8, 4, 3);
    MemorySink sink;
    PngEncoder fewer(sink, "test.png");
    ASSERT_TRUE(fewer.begin(image.header));
    ASSERT_TRUE(fewer.row(image.rows[0].data()));
    // Too few rows can only be noticed at finish, whereas a surplus row below is refused as soon
    // as it comes.
    EXPECT_FALSE(fewer.finish());
    EXPECT_EQ(fewer.failure(), "cannot write test.png as PNG: 1 of its 3 rows came");

    PngEncoder more(sink, "test.png");
    ASSERT_TRUE(more.begin(image.header));
    for (const std::vector<uint8_t> &row : image.rows) ASSERT_TRUE(more.row(row.data()));
    EXPECT_FALSE(more.row(image.rows[0].data()));
    EXPECT_EQ(more.failure(), "cannot write test.png as PNG: more rows than the image has");
}

TEST(Sink, AFailedWriteStopsTheEncoderWithTheSinksReason) {
    std::mt19937 rng(9);
    const Image image = MakeImage(rng, kPngRgb, 8, 200, 300);
    for (unsigned threads : {1u, 4u}) {
        // The limits stop the encoder at different stages: 0 at the first byte, 40 just after the
        // signature and header chunk, which take 33, and the others within the image data. The
        // last relies on the 180,000 bytes of rows not compressing below 90,000, so a smaller or
        // smoother image could break it.
        for (std::size_t limit : {std::size_t{0}, std::size_t{40}, std::size_t{5000}, std::size_t{90000}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(limit) + " bytes taken");
            const Encoded encoded = Encode(image, threads, 2048, -1, limit);
            EXPECT_FALSE(encoded.ok);
            EXPECT_EQ(encoded.failure, "cannot write test.png: No space left on device");
            EXPECT_LE(encoded.bytes.size(), limit);
        }
    }
}

}  // namespace
}  // namespace ktview
