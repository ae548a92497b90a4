// Differential test against libnetpbm, an independent decoder: random images of every variant and of
// many maxvals, odd sizes, written by libnetpbm itself and decoded both by it and by the filter. Every
// row the filter delivers must be what libnetpbm's samples become when clamped, scaled by the filter's
// formula and packed.
//
// The images come from a fixed seed, so a failure repeats; KTPNM_DIFFERENTIAL_SEED picks another.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <netpbm/pam.h>

#include "support/pnm_writer.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

// 46 kinds (plain and raw PBM, and plain and raw PGM and PPM at each of 11 maxvals) of 46 images
// each: 2116 images in a run.
constexpr int kImagesPerKind = 46;
constexpr uint32_t kMaxvals[] = {1, 2, 3, 15, 16, 100, 255, 256, 1000, 4095, 65535};
constexpr uint32_t kBytesPerRead[] = {1, 3, 64, 2048};

uint32_t Seed() {
    const char *text = std::getenv("KTPNM_DIFFERENTIAL_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20240601u;
}

int FormatOf(int type) {
    switch (type) {
        case 1:
        case 4: return PBM_FORMAT;
        case 2:
        case 5: return PGM_FORMAT;
        default: return PPM_FORMAT;
    }
}

const char *TupleTypeOf(int type) {
    switch (type) {
        case 1:
        case 4: return PAM_PBM_TUPLETYPE;
        case 2:
        case 5: return PAM_PGM_TUPLETYPE;
        default: return PAM_PPM_TUPLETYPE;
    }
}

// libnetpbm's samples of a bilevel image say white with 1; the filter delivers black as 1.
sample ToNetpbm(const PnmImage &image, uint32_t value) {
    return image.isPbm() ? (value != 0 ? PAM_PBM_BLACK : PAM_PBM_WHITE) : value;
}

uint32_t FromNetpbm(const PnmImage &image, sample value) {
    return image.isPbm() ? (value == PAM_PBM_BLACK ? 1u : 0u) : static_cast<uint32_t>(value);
}

// The image as libnetpbm writes it, in the plain or raw form of its variant.
std::string WriteWithNetpbm(const PnmImage &image) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    if (out == nullptr) return {};
    struct pam pam;
    std::memset(&pam, 0, sizeof pam);
    pam.size = sizeof pam;
    pam.len = PAM_STRUCT_SIZE(tuple_type);
    pam.file = out;
    pam.format = FormatOf(image.type);
    pam.plainformat = image.type <= 3;
    pam.width = static_cast<int>(image.width);
    pam.height = static_cast<int>(image.height);
    pam.depth = static_cast<unsigned>(image.channels());
    pam.maxval = image.effectiveMaxval();
    pam.bytes_per_sample = image.effectiveMaxval() > 255 ? 2 : 1;
    std::strcpy(pam.tuple_type, TupleTypeOf(image.type));
    pnm_writepaminit(&pam);
    tuple *row = pnm_allocpamrow(&pam);
    const size_t channels = static_cast<size_t>(image.channels());
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            for (size_t c = 0; c < channels; ++c)
                row[x][c] = ToNetpbm(image, image.samples[(size_t{y} * image.width + x) * channels + c]);
        }
        pnm_writepamrow(&pam, row);
    }
    pnm_freepamrow(row);
    std::fclose(out);
    std::string file(buffer, size);
    std::free(buffer);
    return file;
}

// The image as libnetpbm reads the file: its size, maxval and samples, in the filter's convention.
PnmImage ReadWithNetpbm(const std::string &file, int type) {
    std::string copy = file;
    FILE *in = fmemopen(copy.data(), copy.size(), "rb");
    PnmImage image;
    if (in == nullptr) return image;
    struct pam pam;
    tuple **tuples = pnm_readpam(in, &pam, PAM_STRUCT_SIZE(tuple_type));
    std::fclose(in);
    image.type = type;
    image.width = static_cast<uint32_t>(pam.width);
    image.height = static_cast<uint32_t>(pam.height);
    image.maxval = static_cast<uint32_t>(pam.maxval);
    for (int y = 0; y < pam.height; ++y) {
        for (int x = 0; x < pam.width; ++x) {
            for (unsigned c = 0; c < pam.depth; ++c) image.samples.push_back(FromNetpbm(image, tuples[y][x][c]));
        }
    }
    pnm_freepamarray(tuples, &pam);
    return image;
}

struct Kind {
    int type;
    uint32_t maxval;
};

void PrintTo(const Kind &kind, std::ostream *out) { *out << "P" << kind.type << " maxval " << kind.maxval; }

std::vector<Kind> EveryKind() {
    std::vector<Kind> kinds;
    for (int type = 1; type <= 6; ++type) {
        const bool pbm = type == 1 || type == 4;
        if (pbm) {
            kinds.push_back({type, 1});
            continue;
        }
        for (uint32_t maxval : kMaxvals) kinds.push_back({type, maxval});
    }
    return kinds;
}

class AgainstNetpbm : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() { pm_init("ktpnm_differential_test", 0); }
};

TEST_P(AgainstNetpbm, EveryRowIsTheIndependentDecodersSamplesScaledAndPacked) {
    const Kind kind = GetParam();
    const uint32_t seed = Seed() ^ static_cast<uint32_t>(kind.type << 20) ^ kind.maxval;
    SCOPED_TRACE("seed " + std::to_string(Seed()));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> halfWidth(0, 40);
    std::uniform_int_distribution<uint32_t> halfHeight(0, 7);
    std::uniform_int_distribution<size_t> readSize(0, std::size(kBytesPerRead) - 1);
    for (int n = 0; n < kImagesPerKind; ++n) {
        // Odd sizes, so that rows end inside a byte at every depth.
        const uint32_t width = 2 * halfWidth(rng) + 1;
        const uint32_t height = 2 * halfHeight(rng) + 1;
        const PnmImage written = RandomImage(rng, kind.type, width, height, kind.maxval);
        const std::string file = WriteWithNetpbm(written);
        const PnmImage decoded = ReadWithNetpbm(file, kind.type);
        SCOPED_TRACE("image " + std::to_string(n) + ": " + std::to_string(width) + " x " + std::to_string(height));
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(decoded.samples, written.samples) << "libnetpbm does not read back what it wrote";

        TestInstance session(file);
        session.file.setBytesPerRead(kBytesPerRead[readSize(rng)]);
        if (rng() % 2 == 0) session.so.stopAfterEveryRow();
        ASSERT_EQ(session.readAll(IdentifierForVariant(kind.type)), 0);
        EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
        EXPECT_TRUE(session.so.errorCodes().empty());
        const std::vector<std::vector<uint8_t>> have = session.so.rows();
        const std::vector<std::vector<uint8_t>> want = ExpectedRows(decoded);
        ASSERT_EQ(have.size(), want.size());
        for (size_t row = 0; row < want.size(); ++row) ASSERT_EQ(have[row], want[row]) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVariantAndMaxval, AgainstNetpbm, ::testing::ValuesIn(EveryKind()),
                         [](const ::testing::TestParamInfo<Kind> &test) {
                             return "P" + std::to_string(test.param.type) + "Maxval" +
                                    std::to_string(test.param.maxval);
                         });

}  // namespace
}  // namespace kttest
