// Why an open was refused or a read stopped. Hosts see only the status -1 of the entry point; the
// reason stays inside the library, where tests and the layers above can tell the cases apart.
#pragma once

#include <cstdint>

namespace ktpnm {

enum class Reason : uint8_t {
    kNone = 0,
    // The header reader's stops.
    kNotNetpbm,          // the first byte that is not whitespace or a comment is not "P" or "p"
    kBadVariant,         // the variant number is not 1 to 6 (reported to the host as code 1)
    kHeaderEnded,        // the data ended before the header's last number
    kHeaderReadFailed,   // a host read failed inside the header
    kMaxvalZero,         // a grey or colour maxval of 0 cannot scale samples
    kRawMaxvalTooLarge,  // raw samples above KT_MAX_RAW_MAXVAL have no layout
    // The open's own refusals.
    kUnknownFileId,  // the identifier is none of the filter's file identifiers
    kWrongFileId,    // the header's variant belongs to another identifier
    kTooTall,        // more rows than KT_MAX_HEIGHT
    kRowTooLarge,    // a row of more bytes than 32 bits count
    kNoRowBuffer,    // the row buffer could not be obtained
    // What a host passed in place of a record.
    kNoLocalFileGiven,  // the open was given no local file
    kNoFileInfo,        // the open was given no file information record
    // The row loop's stops.
    kNotOpen,     // no row buffer: the open was refused or the stream is closed
    kDataEnded,   // the pixel data ended early, or went on after it had ended
    kReadFailed,  // a host read failed inside the pixel data
    // A host's call from inside the row loop.
    kClosedInCallback,  // the stream was closed, or refused an open, from inside a routine
    // Recording and restoring a restart point.
    kNoLocalFile,  // no open has stored a local file yet
    kSeekFailed,   // the host's seek failed
};

// A short description for messages and test output.
const char *ReasonText(Reason reason);

}  // namespace ktpnm
