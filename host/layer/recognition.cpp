#include "layer/recognition.h"

#include <cstdio>

#include "ktpnm.h"
#include "layer/filter_library.h"

namespace kthost {
namespace {

constexpr uint32_t kTallestImage = KT_MAX_HEIGHT;
constexpr uint32_t kLargestRawMaxval = KT_MAX_RAW_MAXVAL;
constexpr std::size_t kShownVariantChars = 8;
// A refused header with rows this long most likely failed for want of memory for one row.
constexpr uint64_t kLargeRowBytes = uint64_t{64} << 20;

bool IsWhitespace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads header tokens the way the filter does: whitespace and comments before a token are
// skipped, and a token runs up to the next whitespace byte.
class HeaderScanner {
public:
    HeaderScanner(const uint8_t *bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // The first byte that is neither whitespace nor in a comment, or -1 at the end of the bytes.
    int firstNonWhitespace() {
        for (;;) {
            int c = next();
            if (c < 0) return c;
            if (IsWhitespace(c)) continue;
            if (c == '#') {
                for (c = next(); c >= 0 && c != '\r' && c != '\n'; c = next()) {
                }
                if (c < 0) return c;
                continue;
            }
            return c;
        }
    }

    // The next token, or false at the end of the bytes before one starts. `value` is computed as
    // the filter computes it: every byte enters the arithmetic like a digit, wrapping at 32 bits.
    bool token(std::string *text, uint32_t *value) {
        int c = firstNonWhitespace();
        if (c < 0) return false;
        text->assign(1, static_cast<char>(c));
        *value = static_cast<uint32_t>(c) - 48u;
        for (c = next(); c >= 0 && !IsWhitespace(c); c = next()) {
            if (text->size() < 32) text->push_back(static_cast<char>(c));
            *value = *value * 10u + (static_cast<uint32_t>(c) - 48u);
        }
        return true;
    }

private:
    int next() { return pos_ < size_ ? bytes_[pos_++] : -1; }

    const uint8_t *bytes_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct HeaderSketch {
    Recognition recognition;
    bool complete = false;  // every header number was there
    uint32_t width = 0, height = 0, maxval = 0;
};

HeaderSketch Sketch(const uint8_t *bytes, std::size_t size) {
    HeaderSketch sketch;
    Recognition &r = sketch.recognition;
    if (size == 0) return sketch;
    HeaderScanner scan(bytes, size);
    int c = scan.firstNonWhitespace();
    if (c != 'P' && c != 'p') {
        r.kind = Recognition::NotNetpbm;
        return sketch;
    }
    std::string text;
    uint32_t value = 0;
    r.kind = Recognition::OtherVariant;
    if (!scan.token(&text, &value)) return sketch;
    r.variantText = Printable(text.substr(0, kShownVariantChars));
    // The filter takes the low 16 bits of the number as a signed variant.
    auto variant = static_cast<int16_t>(static_cast<uint16_t>(value));
    if (variant < 1 || variant > 6) return sketch;
    r.kind = Recognition::Netpbm;
    r.variant = variant;
    r.identifier = IdentifierForVariant(variant);
    bool pbm = variant == 1 || variant == 4;
    if (!scan.token(&text, &sketch.width) || !scan.token(&text, &sketch.height)) return sketch;
    if (pbm) {
        sketch.maxval = 1;
    } else if (!scan.token(&text, &sketch.maxval)) {
        return sketch;
    }
    sketch.complete = true;
    return sketch;
}

}  // namespace

uint16_t IdentifierForVariant(int variant) {
    switch (variant) {
        case 1:
        case 4: return KT_FILE_ID_PBM;
        case 2:
        case 5: return KT_FILE_ID_PGM;
        case 3:
        case 6: return KT_FILE_ID_PPM;
        default: return 0;
    }
}

Recognition Recognise(const uint8_t *bytes, std::size_t size) { return Sketch(bytes, size).recognition; }

std::string ExplainRefusal(const uint8_t *bytes, std::size_t size, bool wholeFile, uint16_t identifier) {
    HeaderSketch sketch = Sketch(bytes, size);
    const Recognition &r = sketch.recognition;
    if (r.kind != Recognition::Netpbm) return {};
    if (r.identifier != identifier) {
        return std::string("it is a ") + IdentifierName(r.identifier) + " file, not a " +
               (IdentifierName(identifier)[0] != '\0' ? IdentifierName(identifier) : "file of that kind") +
               " (identifier " + std::to_string(identifier) + ")";
    }
    if (!sketch.complete) return wholeFile ? "the file ends inside the header" : std::string();
    bool grey = r.variant == 2 || r.variant == 5;
    bool colour = r.variant == 3 || r.variant == 6;
    bool raw = r.variant >= 4;
    if ((grey || colour) && sketch.maxval == 0) return "its maxval is 0";
    if ((grey || colour) && raw && sketch.maxval > kLargestRawMaxval) {
        return "its maxval " + std::to_string(sketch.maxval) + " is above " + std::to_string(kLargestRawMaxval) +
               ", the largest a raw file can hold";
    }
    if (sketch.height > kTallestImage) {
        return "its height " + std::to_string(sketch.height) + " is above " + std::to_string(kTallestImage) +
               ", the tallest image the filter reads";
    }
    unsigned bits = colour ? 24 : (sketch.maxval > 15 ? 8 : sketch.maxval > 1 ? 4 : 1);
    uint64_t rowBytes = (static_cast<uint64_t>(sketch.width) * bits + 7) / 8;
    if (rowBytes > UINT32_MAX) {
        return "its rows of " + std::to_string(sketch.width) + " pixels are longer than the filter can hold";
    }
    if (rowBytes >= kLargeRowBytes) {
        return "its rows of " + std::to_string(sketch.width) + " pixels need more memory than could be had";
    }
    return {};
}

std::string Printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace kthost
