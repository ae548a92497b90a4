#include "layer/recognition.h"

#include <cstdio>

#include "ktpnm.h"
#include "layer/filter_library.h"

namespace kthost {
namespace {

constexpr std::size_t kShownChars = 32;
constexpr std::size_t kShownVariantChars = 8;
// A refused header with rows this long most likely failed for want of memory for one row.
constexpr uint64_t kLargeRowBytes = uint64_t{64} << 20;

bool IsWhitespace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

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
                for (c = next(); c >= 0 && c != '\r' && c != '\n'; c = next()) {}
                if (c < 0) return c;
                continue;
            }
            return c;
        }
    }

    // The next number, or false at the end of the bytes before one starts.
    bool number(const char *name, HeaderNumber *out) {
        int c = firstNonWhitespace();
        if (c < 0) return false;
        out->name = name;
        std::string text;
        bool digitsSoFar = true;
        for (; c >= 0 && !IsWhitespace(c); c = next()) {
            if (text.size() < kShownChars) text.push_back(static_cast<char>(c));
            out->value = out->value * 10u + (static_cast<uint32_t>(c) - 48u);
            digitsSoFar = digitsSoFar && IsDigit(c);
            if (digitsSoFar) out->leadingDigits.push_back(static_cast<char>(c));
        }
        out->allDigits = digitsSoFar;
        out->written = Printable(text);
        return true;
    }

private:
    int next() { return pos_ < size_ ? bytes_[pos_++] : -1; }

    const uint8_t *bytes_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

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

Recognition Recognise(const uint8_t *bytes, std::size_t size) {
    Recognition r;
    if (size == 0) return r;
    HeaderScanner scan(bytes, size);
    int c = scan.firstNonWhitespace();
    if (c != 'P' && c != 'p') {
        r.kind = Recognition::NotNetpbm;
        return r;
    }
    r.kind = Recognition::OtherVariant;
    HeaderNumber variant;
    if (!scan.number("variant number", &variant)) return r;
    r.variantText = variant.written.substr(0, kShownVariantChars);
    r.numbers.push_back(variant);
    // The filter takes the low 16 bits of the number as a signed variant.
    auto number = static_cast<int16_t>(static_cast<uint16_t>(variant.value));
    if (number < 1 || number > 6) return r;
    r.kind = Recognition::Netpbm;
    r.variant = number;
    r.identifier = IdentifierForVariant(number);
    const bool pbm = r.identifier == KT_FILE_ID_PBM;
    static const char *const kNames[] = {"width", "height", "maxval"};
    // PBM has no maxval.
    const std::size_t count = pbm ? 2 : 3;
    for (std::size_t i = 0; i < count; ++i) {
        HeaderNumber n;
        if (!scan.number(kNames[i], &n)) return r;
        r.numbers.push_back(n);
    }
    r.width = r.numbers[1].value;
    r.height = r.numbers[2].value;
    r.maxval = pbm ? 1 : r.numbers[3].value;
    r.complete = true;
    return r;
}

std::string ExplainRefusal(const Recognition &r, bool dataEnded, uint16_t identifier) {
    if (r.kind != Recognition::Netpbm) return {};
    if (r.identifier != identifier) {
        return std::string("it is a ") + IdentifierName(r.identifier) + " file, not a " +
               (IdentifierName(identifier)[0] != '\0' ? IdentifierName(identifier) : "file of that kind") +
               " (identifier " + std::to_string(identifier) + ")";
    }
    if (!r.complete || dataEnded) return dataEnded ? "the file ends inside the header" : std::string();
    const bool grey = r.identifier == KT_FILE_ID_PGM;
    const bool colour = r.identifier == KT_FILE_ID_PPM;
    if ((grey || colour) && r.maxval == 0) return "its maxval is 0";
    if ((grey || colour) && IsRawVariant(r.variant) && r.maxval > KT_MAX_RAW_MAXVAL) {
        return "its maxval " + std::to_string(r.maxval) + " is above " + std::to_string(KT_MAX_RAW_MAXVAL) +
               ", the largest a raw file can hold";
    }
    if (r.height > KT_MAX_HEIGHT) {
        return "its height " + std::to_string(r.height) + " is above " + std::to_string(KT_MAX_HEIGHT) +
               ", the tallest image the filter reads";
    }
    unsigned bits = colour ? 24 : (r.maxval > 15 ? 8 : r.maxval > 1 ? 4 : 1);
    uint64_t rowBytes = (static_cast<uint64_t>(r.width) * bits + 7) / 8;
    if (rowBytes > UINT32_MAX) {
        return "its rows of " + std::to_string(r.width) + " pixels are longer than the filter can hold";
    }
    if (rowBytes >= kLargeRowBytes) {
        return "its rows of " + std::to_string(r.width) + " pixels need more memory than could be had";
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
