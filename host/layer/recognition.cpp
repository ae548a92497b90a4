#include "layer/recognition.h"

#include <algorithm>
#include <cerrno>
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

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Reads header tokens the way the filter does: whitespace and comments before a token are
// skipped, and a token runs up to the next whitespace byte. It reads bytes in memory, or a host
// file's data through peek, a piece at a time, from an offset to the end of the data.
class HeaderScanner {
public:
    // `wholeData`: the bytes end where the data ends.
    HeaderScanner(const uint8_t *bytes, std::size_t size, bool wholeData)
        : offset_(size), bytes_(bytes), size_(size), wholeData_(wholeData) {}
    // `most`: bytes it reads at most, after which it stops as at an end (reachedLimit).
    HeaderScanner(HostFileSource &source, uint32_t offset, uint64_t most = kAddressableBytes)
        : source_(&source), offset_(offset), limit_(offset + most), piece_(kPieceBytes), wholeData_(true) {}

    // The first byte that is neither whitespace nor in a comment, or -1 at the end of the bytes.
    int firstNonWhitespace() {
        for (;;) {
            int c = next();
            if (c < 0) return c;
            if (KtIsWhitespace(c)) continue;
            if (c == KT_COMMENT_START) {
                for (c = next(); c >= 0 && !KtIsLineEnd(c); c = next()) {}
                if (c < 0) return c;
                continue;
            }
            return c;
        }
    }

    // How a number ended: the bytes ran out before it started, or right after it, or whitespace
    // ended it as it ends every number of a whole header.
    enum class End { BeforeIt, AfterIt, Whitespace };

    // The next number.
    End number(const char *name, HeaderNumber *out) {
        int c = firstNonWhitespace();
        if (c < 0) return End::BeforeIt;
        out->name = name;
        std::string text;
        bool digitsSoFar = true;
        for (; c >= 0 && !KtIsWhitespace(c); c = next()) {
            if (text.size() < kShownChars) text.push_back(static_cast<char>(c));
            out->value = out->value * 10u + (static_cast<uint32_t>(c) - 48u);
            digitsSoFar = digitsSoFar && IsDigit(c);
            if (digitsSoFar) out->leadingDigits.push_back(static_cast<char>(c));
        }
        out->allDigits = digitsSoFar;
        out->written = Printable(text);
        return c < 0 ? End::AfterIt : End::Whitespace;
    }

    // The offset of the next byte from where the scan started, or in the host file.
    uint64_t offset() const { return offset_ - (size_ - pos_); }
    // Whether running out of bytes was the end of the data: not for bytes that are only its start,
    // nor for a peek that failed.
    bool metEndOfData() const { return wholeData_ && error_ == 0; }
    // The errno of a peek that failed, or 0.
    int error() const { return error_; }
    bool reachedLimit() const { return reachedLimit_; }

private:
    static constexpr std::size_t kPieceBytes = 4096;

    int next() {
        if (pos_ == size_ && !refill()) return -1;
        return bytes_[pos_++];
    }

    bool refill() {
        // A 32-bit position addresses no byte past 4 GiB.
        if (source_ == nullptr || error_ != 0 || offset_ >= kAddressableBytes) return false;
        if (offset_ >= limit_) {
            reachedLimit_ = true;
            return false;
        }
        errno = 0;
        const uint64_t wanted = std::min<uint64_t>(piece_.size(), limit_ - offset_);
        const long got = source_->peek(static_cast<uint32_t>(offset_), piece_.data(), static_cast<std::size_t>(wanted));
        if (got < 0) error_ = errno != 0 ? errno : EIO;
        if (got <= 0) return false;
        bytes_ = piece_.data();
        size_ = static_cast<std::size_t>(got);
        pos_ = 0;
        offset_ += size_;
        return true;
    }

    HostFileSource *source_ = nullptr;
    uint64_t offset_ = 0;  // of the byte after those held
    uint64_t limit_ = 0;
    std::vector<uint8_t> piece_;
    const uint8_t *bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    bool wholeData_;
    int error_ = 0;
    bool reachedLimit_ = false;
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

Recognition RecogniseFrom(HeaderScanner &scan) {
    Recognition r;
    const auto stopped = [&r, &scan](KtHeaderStop stop, bool seenHere) -> Recognition & {
        r.scan.stop = stop;
        r.seen = seenHere || scan.metEndOfData();
        return r;
    };
    int c = scan.firstNonWhitespace();
    if (c < 0 && scan.offset() == 0) {
        r.kind = Recognition::Empty;
        return stopped(KT_HEADER_NO_P, false);
    }
    if (c != 'P' && c != 'p') {
        r.kind = Recognition::NotNetpbm;
        return stopped(KT_HEADER_NO_P, c >= 0);
    }
    r.kind = Recognition::OtherVariant;
    HeaderNumber variant;
    HeaderScanner::End end = scan.number("variant number", &variant);
    if (end == HeaderScanner::End::BeforeIt) return stopped(KT_HEADER_NO_VARIANT, false);
    r.variantText = variant.written.substr(0, kShownVariantChars);
    r.numbers.push_back(variant);
    // The filter takes the low 16 bits of the number as a signed variant.
    auto number = static_cast<int16_t>(static_cast<uint16_t>(variant.value));
    if (KtFileIdOfVariant(number) == 0) return stopped(KT_HEADER_NO_VARIANT, end == HeaderScanner::End::Whitespace);
    r.kind = Recognition::Netpbm;
    r.variant = r.scan.variant = number;
    r.identifier = KtFileIdOfVariant(number);
    const bool hasMaxval = KtHasMaxval(r.identifier) != 0;
    static const char *const kNames[] = {"width", "height", "maxval"};
    uint32_t *const fields[] = {&r.scan.width, &r.scan.height, &r.scan.maxval};
    r.scan.maxval = 1;
    const std::size_t count = hasMaxval ? 3 : 2;
    for (std::size_t i = 0; i < count && end == HeaderScanner::End::Whitespace; ++i) {
        HeaderNumber n;
        end = scan.number(kNames[i], &n);
        if (end == HeaderScanner::End::BeforeIt) break;
        *fields[i] = n.value;
        r.numbers.push_back(n);
    }
    r.complete = r.numbers.size() == count + 1;
    if (r.complete) {
        r.width = r.scan.width;
        r.height = r.scan.height;
        r.maxval = r.scan.maxval;
    }
    if (end != HeaderScanner::End::Whitespace) return stopped(KT_HEADER_DATA_ENDED, false);
    return stopped(KT_HEADER_WHOLE, true);
}

}  // namespace

Recognition Recognise(const uint8_t *bytes, std::size_t size) {
    // Bytes shorter than a host looks at are the whole file: where they end, the data ends.
    HeaderScanner scan(bytes, size, size < kRecognitionBytes);
    return RecogniseFrom(scan);
}

Recognition RecogniseAt(HostFileSource &source, uint32_t offset) {
    HeaderScanner scan(source, offset);
    return RecogniseFrom(scan);
}

NextToken FindNextToken(HostFileSource &source, uint32_t offset, uint32_t most) {
    HeaderScanner scan(source, offset, most);
    NextToken next;
    if (scan.firstNonWhitespace() >= 0) {
        next.kind = NextToken::Found;
        next.offset = static_cast<uint32_t>(scan.offset() - 1);
    } else if (scan.reachedLimit()) {
        next.kind = NextToken::TooFar;
        next.offset = static_cast<uint32_t>(scan.offset());
    } else if (scan.error() != 0) {
        next.kind = NextToken::Unreadable;
        next.error = scan.error();
    }
    return next;
}

KtReason RefusalOf(const Recognition &r, uint16_t identifier) {
    return r.seen ? KtOpenRefusal(&r.scan, identifier).reason : KT_REASON_NONE;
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

std::string ExplainRefusal(const Recognition &r, uint16_t identifier) {
    const KtReason reason = RefusalOf(r, identifier);
    if (reason == KT_REASON_NONE)
        return "the filter refuses the file, although its header passes every check; why is not known";
    std::string told = Told(reason, {identifier, r.identifier, r.width, r.height, r.maxval});
    return "the filter refuses the file: " + (told.empty() ? std::string(kKtReasons[reason].text) : told);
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
