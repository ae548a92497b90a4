// Decodes each PNG given and prints its header and a digest of its palette and of its rows as
// stored (unfiltered, before any transformation), so that PNGs of the same pixels compare equal
// whatever their compressed bytes:
//
//   ktview_png_digests PNG...
//
// The native ktview and ktview.exe under Wine compress differently (libdeflate and zlib); both
// builds compare these lines for the bundled samples with one committed file. It reads only what
// ktview writes: one IHDR, an optional PLTE, IDAT chunks, IEND, no interlacing.
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layer/digest.h"
#include "layer/host_file.h"

namespace {

// The rows hold height times the bytes per row, with the filter bytes gone. The palette stays
// empty when there is no PLTE.
struct Png {
    uint32_t width = 0, height = 0;
    unsigned depth = 0, colour = 0;
    std::vector<uint8_t> palette, rows;  // rows unfiltered, one after another
};

uint32_t BigEndian(const uint8_t *at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Types 0 (grey) and 3 (palette index) take the default of one sample; 2 is RGB, 4 is grey with
// alpha and 6 is RGB with alpha.
unsigned SamplesPerPixel(unsigned colour) {
    switch (colour) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// Returns whichever of left, above and above-left lies nearest to a + b - c, ties going to a and
// then b; another tie order would restore wrong bytes. With a = 10, b = 20 and c = 12 the estimate
// is 18, the distances are 8, 2 and 6, and the result is 20.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes PNG's five filters over `height` rows of `rowBytes`, each after its filter byte.
bool Unfilter(const std::vector<uint8_t> &filtered, uint32_t height, std::size_t rowBytes, std::size_t distance,
              std::vector<uint8_t> *rows) {
    rows->assign(std::size_t{height} * rowBytes, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *in = filtered.data() + std::size_t{y} * (rowBytes + 1);
        uint8_t *row = rows->data() + std::size_t{y} * rowBytes;
        // Predictions read bytes already restored, so rows must be done top to bottom and left to
        // right. Neighbours outside the image count as 0.
        const uint8_t *above = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= distance ? row[i - distance] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= distance ? above[i - distance] : 0;
            int predicted = 0;
            switch (in[0]) {
                case 0: break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                // The sum is taken in int, so 200 and 100 average to 150; a byte sum would wrap
                // first.
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = Paeth(a, b, c); break;
                default: return false;
            }
            // The addition wraps modulo 256, as the filters require: 250 with a prediction of 10
            // gives 4.
            row[i] = static_cast<uint8_t>(in[1 + i] + predicted);
        }
    }
    return true;
}

// Walks the chunks, gathering header, palette and compressed data, and does the decoding on
// reaching IEND. A failure sets `*why` and returns false through the comma operator.
bool Decode(const std::vector<uint8_t> &bytes, Png *png, std::string *why) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return *why = "not a PNG", false;
    std::vector<uint8_t> compressed;
    // Length, type and CRC take 12 bytes around a chunk's data. This condition also keeps the
    // subtraction in the length check below from wrapping.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = BigEndian(&bytes[at]);
        if (length > bytes.size() - at - 12) return *why = "a chunk runs past the end", false;
        const std::string type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
        const uint8_t *data = &bytes[at + 8];
        if (type == "IHDR" && length == 13) {
            png->width = BigEndian(data);
            png->height = BigEndian(data + 4);
            png->depth = data[8];
            png->colour = data[9];
            if (data[12] != 0) return *why = "interlaced", false;
        } else if (type == "PLTE") {
            png->palette.assign(data, data + length);
        } else if (type == "IDAT") {
            // The IDAT chunks carry one zlib stream cut at arbitrary points, so they are joined
            // before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            const std::size_t bits = std::size_t{png->width} * SamplesPerPixel(png->colour) * png->depth;
            // Rows are padded to whole bytes: 10 pixels of one bit take 2 bytes, and 3 with the
            // filter byte.
            const std::size_t rowBytes = (bits + 7) / 8;
            std::vector<uint8_t> filtered(std::size_t{png->height} * (rowBytes + 1));
            // The stream must fill this buffer exactly: a longer one makes uncompress fail, and a
            // shorter one leaves `size` below the buffer's size.
            uLongf size = static_cast<uLongf>(filtered.size());
            if (uncompress(filtered.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
                size != filtered.size()) {
                return *why = "the image data does not inflate to its rows", false;
            }
            // Filters look back a whole pixel, but at least one byte: 3 for RGB at depth 8, 1 for
            // a depth of 4 with one sample.
            const std::size_t distance = bits / png->width < 8 ? 1 : bits / png->width / 8;
            if (!Unfilter(filtered, png->height, rowBytes, distance, &png->rows)) return *why = "a bad filter", false;
            return true;
        }
        at += 12 + length;
    }
    return *why = "no IEND", false;
}

// Both separators are accepted, so a path in either style prints the same name.
std::string FileName(const std::string &path) {
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PNG...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<uint8_t> bytes;
        Png png;
        // This text stands if reading fails; Decode replaces it with its own reason.
        std::string why = "cannot be read";
        if (!kthost::ReadWholeFile(argv[i], &bytes) || !Decode(bytes, &png, &why)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], why.c_str());
            status = 1;
            // A failed file prints no digest line, and the rest are still processed, with the exit
            // status left at 1.
            continue;
        }
        // Each digest starts afresh, so a palette difference leaves the rows' digest unchanged.
        const uint64_t palette = kthost::Digest(kthost::kDigestStart, png.palette.data(), png.palette.size());
        const uint64_t rows = kthost::Digest(kthost::kDigestStart, png.rows.data(), png.rows.size());
        std::printf("%s %" PRIu32 "x%" PRIu32 " depth %u colour %u palette %zu %016" PRIx64 " rows %016" PRIx64 "\n",
                    FileName(argv[i]).c_str(), png.width, png.height, png.depth, png.colour, png.palette.size() / 3,
                    palette, rows);
    }
    return status;
}
