// Recognising a Netpbm file from its first bytes, as a host does before it picks a file identifier,
// and reading enough of its header to describe it and to explain in words why the filter refused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktpnm.h"
#include "layer/host_file.h"

namespace kthost {

// Bytes a host looks at: enough for any header with a reasonable amount of comment.
constexpr std::size_t kRecognitionBytes = 64 * 1024;

// A header number as written and as the filter reads it: every byte up to the next whitespace
// enters the value like a digit, so "255#c" or "1a" do not read as 255 or 1.
struct HeaderNumber {
    const char *name;     // "variant number", "width", "height", "maxval"
    std::string written;  // printable, shortened
    uint32_t value = 0;   // as the filter computes it, wrapping at 32 bits
    bool allDigits = true;
    std::string leadingDigits;  // the digits before the first other byte
};

struct Recognition {
    enum Kind {
        Empty,         // no bytes at all
        NotNetpbm,     // does not start with "P" or "p" (after whitespace and comments)
        Netpbm,        // "P1" to "P6": `variant` and `identifier` are set
        OtherVariant,  // "P" followed by something that is not 1 to 6; the filter has the last word
    } kind = Empty;
    int variant = 0;
    uint16_t identifier = 0;
    std::string variantText;  // what follows the "P", as written (printable, shortened), e.g. "7"

    bool complete = false;                       // every header number was among the bytes
    uint32_t width = 0, height = 0, maxval = 0;  // maxval 1 for PBM
    std::vector<HeaderNumber> numbers;           // in the order read, the variant number first

    // The header as the filter's header reader finds it, for KtOpenRefusal. `seen` is false where
    // the bytes ran out before the header's end and are not the whole file: then `scan` says
    // nothing.
    KtHeaderScan scan{KT_HEADER_WHOLE, 0, 0, 0, 0};
    bool seen = false;
};

// `bytes` are the first `size` bytes of the file (all of it when shorter than kRecognitionBytes).
Recognition Recognise(const uint8_t *bytes, std::size_t size);

// The header that starts at `offset` of a host file's data, read through peek as far as it goes:
// seen whole unless a peek fails.
Recognition RecogniseAt(HostFileSource &source, uint32_t offset);

// The first byte at or after `offset` that is neither whitespace nor in a comment, as the header
// reader skips them before a token: where the next header would start. At most `most` bytes are
// looked through.
struct NextToken {
    enum Kind { End, Found, TooFar, Unreadable } kind = End;
    uint32_t offset = 0;  // Found: where it is; TooFar: where the look stopped
    int error = 0;        // Unreadable: the peek's errno
};
NextToken FindNextToken(HostFileSource &source, uint32_t offset, uint32_t most);

// Why the filter refused to open a file, as the filter's own judge (KtOpenRefusal) finds it from
// the host's reading of the header: KT_REASON_NONE where the header passes every check, or was not
// seen whole, so that only the open knows why. `identifier` is the one it was opened with.
KtReason RefusalOf(const Recognition &header, uint16_t identifier);

// The same refusal in a user's words: "the filter refuses the file: its maxval is 0".
std::string ExplainRefusal(const Recognition &header, uint16_t identifier);

// What a file is opened as, and its header's numbers, for the words of a refusal.
struct RefusedFile {
    uint16_t identifier;      // the one it was opened with
    uint16_t fileIdentifier;  // the one its header belongs to
    uint32_t width, height, maxval;
};

// A reason's words for a user, from its row of kKtReasons; empty where it has none.
std::string Told(KtReason reason, const RefusedFile &file);

// The refusals a host lists in its help, from the reasons' summaries: "maxval 0, raw maxval above
// 65535, ...".
std::string RefusalSummary();

// Text safe to print on one line: control bytes are written as escapes (\x0A).
std::string Printable(const std::string &text);

}  // namespace kthost
