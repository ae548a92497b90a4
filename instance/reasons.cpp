/*
 * Turns a failure reason into a fixed English phrase through one switch. The phrases are string
 * literals, so the pointer stays valid for the whole run and the caller must neither free nor
 * modify it.
 */
#include "instance/reasons.h"

namespace ktpnm {

const char *ReasonText(Reason reason) {
    switch (reason) {
        case Reason::kNone: return "no failure";
        case Reason::kNotNetpbm: return "not a Netpbm header";
        case Reason::kBadVariant: return "variant number not 1 to 6";
        // ReadField in the header reader separates an early end from a failed read by the local
        // file's readFailed flag.
        case Reason::kHeaderEnded: return "header ends early";
        case Reason::kHeaderReadFailed: return "read failed inside the header";
        case Reason::kMaxvalZero: return "maxval 0";
        case Reason::kRawMaxvalTooLarge: return "raw maxval beyond two bytes a sample";
        case Reason::kUnknownFileId: return "unknown file identifier";
        case Reason::kNoLocalFileGiven: return "no local file given";
        case Reason::kNoFileInfo: return "no file information record given";
        case Reason::kWrongFileId: return "variant of another file identifier";
        case Reason::kTooTall: return "more rows than the restart record counts";
        case Reason::kRowTooLarge: return "row size beyond 32 bits";
        case Reason::kNoRowBuffer: return "row buffer not obtained";
        case Reason::kNotOpen: return "stream not open";
        case Reason::kDataEnded: return "pixel data ends early";
        case Reason::kReadFailed: return "read failed inside the pixel data";
        case Reason::kClosedInCallback: return "stream closed from inside a callback";
        case Reason::kNoLocalFile: return "no local file stored yet";
        case Reason::kSeekFailed: return "seek failed";
    }
    // Reached when no case matches: a Reason can hold any uint8_t value, so a cast from a stray
    // number still yields printable text.
    return "unknown reason";
}

}  // namespace ktpnm
