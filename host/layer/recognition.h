// Recognising a Netpbm file from its first bytes, as a host does before it picks a file identifier,
// and reading enough of its header to explain in words why the filter refused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kthost {

// Bytes a host looks at: enough for any header with a reasonable amount of comment.
constexpr std::size_t kRecognitionBytes = 64 * 1024;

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
};

// `bytes` are the first `size` bytes of the file (all of it when shorter than kRecognitionBytes).
Recognition Recognise(const uint8_t *bytes, std::size_t size);

// The identifier that belongs to a Netpbm variant 1 to 6.
uint16_t IdentifierForVariant(int variant);

// Why the filter may have refused a header, in a user's words ("its maxval is 0"), judged from the
// same first bytes. `identifier` is the one the file was opened with. Empty when nothing in the
// header explains it.
std::string ExplainRefusal(const uint8_t *bytes, std::size_t size, bool wholeFile, uint16_t identifier);

// Text safe to print on one line: control bytes are written as escapes (\x0A).
std::string Printable(const std::string &text);

}  // namespace kthost
