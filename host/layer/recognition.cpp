#include "layer/recognition.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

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

// `text` with each field's name replaced by its value.
std::string Filled(std::string text, std::initializer_list<std::pair<const char *, std::string>> fields) {
    for (const auto &[name, value] : fields) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, std::strlen(name), value);
        }
    }
    return text;
}

KtReason RefusalOf(const Recognition &r, bool dataEnded, uint16_t identifier, uint64_t *rowBytes) {
    *rowBytes = 0;
    if (r.kind != Recognition::Netpbm) return KT_REASON_NONE;
    if (r.identifier != identifier) return KT_REASON_WRONG_FILE_ID;
    if (dataEnded) return KT_REASON_HEADER_ENDED;
    if (!r.complete) return KT_REASON_NONE;
    KtReason reason = KtMaxvalRefusal(r.variant, r.maxval);
    if (reason == KT_REASON_NONE) reason = KtHeightRefusal(r.height);
    if (reason != KT_REASON_NONE) return reason;
    const KtFileType *type = KtFileTypeOf(r.identifier);
    *rowBytes = KtBytesPerRow(type->channels, r.width, KtDepthOf(type, r.maxval));
    return KtRowSizeRefusal(*rowBytes);
}

}  // namespace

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
    if (KtFileIdOfVariant(number) == 0) return r;
    r.kind = Recognition::Netpbm;
    r.variant = number;
    r.identifier = KtFileIdOfVariant(number);
    const bool hasMaxval = KtHasMaxval(r.identifier) != 0;
    static const char *const kNames[] = {"width", "height", "maxval"};
    const std::size_t count = hasMaxval ? 3 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        HeaderNumber n;
        if (!scan.number(kNames[i], &n)) return r;
        r.numbers.push_back(n);
    }
    r.width = r.numbers[1].value;
    r.height = r.numbers[2].value;
    r.maxval = hasMaxval ? r.numbers[3].value : 1;
    r.complete = true;
    return r;
}

std::string Told(KtReason reason, const RefusedFile &file) {
    const KtReasonFacts &facts = kKtReasons[reason];
    if (facts.told == nullptr) return {};
    const char *wanted = IdentifierName(file.identifier);
    return Filled(facts.told, {
                                  {"{width}", std::to_string(file.width)},
                                  {"{height}", std::to_string(file.height)},
                                  {"{maxval}", std::to_string(file.maxval)},
                                  {"{limit}", std::to_string(facts.limit)},
                                  {"{identifier}", std::to_string(file.identifier)},
                                  {"{kind}", IdentifierName(file.fileIdentifier)},
                                  {"{wanted}", *wanted != '\0' ? wanted : "file of that kind"},
                              });
}

std::string RefusalSummary() {
    std::string out;
    for (const KtReasonFacts &facts : kKtReasons) {
        if (facts.summary == nullptr) continue;
        if (!out.empty()) out += ", ";
        out += Filled(facts.summary, {{"{limit}", std::to_string(facts.limit)}});
    }
    return out;
}

std::string ExplainRefusal(const Recognition &r, bool dataEnded, uint16_t identifier) {
    uint64_t rowBytes = 0;
    KtReason reason = RefusalOf(r, dataEnded, identifier, &rowBytes);
    // The filter does not say which allocation failed; rows this long are the likely one.
    if (reason == KT_REASON_NONE && rowBytes >= kLargeRowBytes) reason = KT_REASON_NO_ROW_BUFFER;
    return Told(reason, {identifier, r.identifier, r.width, r.height, r.maxval});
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
