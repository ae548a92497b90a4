/*
 * Builds the benchmark's input files in memory and computes the size of the rows the filter
 * delivers for them. A file is a text header followed by random samples as packed bits, binary
 * samples or decimal text, depending on the variant. File and row size both take a PBM's maxval as
 * 1, whatever the image says, so the two agree.
 */
#include "bench_images.h"

#include <random>

#include "ktpnm.h"

namespace ktbench {
namespace {

// The lookup's result is dereferenced unchecked, so the variant must be one the library knows.
const KtFileType &TypeOf(int variant) { return *KtFileTypeOf(KtFileIdOfVariant(variant)); }
bool IsPbm(int type) { return KtHasMaxval(KtFileIdOfVariant(type)) == 0; }
uint32_t Channels(int type) { return TypeOf(type).channels; }

void AppendPlainSamples(std::string &out, std::mt19937 &rng, uint64_t samples, uint32_t maxval, bool pbm) {
    std::uniform_int_distribution<uint32_t> any(0, maxval);
    size_t lineStart = out.size();
    for (uint64_t i = 0; i < samples; ++i) {
        const std::string text = std::to_string(any(rng));
        // Counts the separator along with the digits: at column 66 a three-digit sample still fits
        // (66 + 3 + 1 = 70), at 67 it wraps. The newline then stands in for the space. PBM digits
        // need no separator, so 70 fit on a line.
        if (out.size() - lineStart + text.size() + (pbm ? 0 : 1) > 70) {
            out += '\n';
            lineStart = out.size();
        } else if (i > 0 && !pbm) {
            out += ' ';
        }
        out += text;
    }
    out += '\n';
}

}  // namespace

std::string MakeFile(const BenchImage &image) {
    std::mt19937 rng(7);
    const bool pbm = IsPbm(image.type);
    const uint32_t maxval = pbm ? 1 : image.maxval;
    std::string out = "P" + std::to_string(image.type) + "\n" + std::to_string(image.width) + " " +
                      std::to_string(image.height) + "\n";
    if (!pbm) out += std::to_string(maxval) + "\n";
    // Widened first, so that the product is not computed in 32 bits.
    const uint64_t samples = uint64_t{image.width} * image.height * Channels(image.type);
    if (image.type == 4) {
        // Each row is padded to a whole byte: a width of 37 takes 5 bytes.
        const uint64_t bytes = uint64_t{(image.width + 7) / 8} * image.height;
        for (uint64_t i = 0; i < bytes; ++i) out += static_cast<char>(rng());
    } else if (image.type >= 5) {
        std::uniform_int_distribution<uint32_t> any(0, maxval);
        out.reserve(out.size() + samples * (maxval > 255 ? 2 : 1));
        for (uint64_t i = 0; i < samples; ++i) {
            const uint32_t sample = any(rng);
            // Above 255 a sample takes two bytes, high byte first: 1000 becomes 0x03, 0xE8.
            if (maxval > 255) out += static_cast<char>(sample >> 8);
            out += static_cast<char>(sample);
        }
    } else {
        AppendPlainSamples(out, rng, samples, maxval, pbm);
    }
    return out;
}

uint32_t DeliveredRowBytes(const BenchImage &image) {
    const KtFileType &type = TypeOf(image.type);
    const uint32_t maxval = IsPbm(image.type) ? 1 : image.maxval;
    return static_cast<uint32_t>(KtBytesPerRow(type.channels, image.width, KtDepthOf(&type, maxval)));
}

#if !defined(KTPNM_BENCH_NETPBM)
// Stands in for a peer that is not built in; the false makes the benchmark drop that subject.
bool DecodeWithNetpbm(const std::string &, uint64_t &) { return false; }
#endif
#if !defined(KTPNM_BENCH_STB)
bool DecodeWithStb(const std::string &, uint64_t &) { return false; }
#endif

}  // namespace ktbench
