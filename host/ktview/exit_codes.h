// ktview's exit codes, one for each kind of failure. With several inputs the code is that of the
// failures when they are all of one kind, and kExitMixed otherwise.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

#include "layer/session.h"

namespace ktview {

enum ExitCode {
    kExitOk = 0,
    kExitMixed = 1,
    kExitUsage = 2,
    kExitFilter = 3,
    kExitUnreadable = 4,
    kExitNotNetpbm = 5,
    kExitBadVariant = 6,  // the filter's report code 1
    kExitRefused = 7,
    kExitDataEnded = 8,  // the filter's report code 2
    kExitUnwritable = 9,
    kExitRestart = 10,
    kExitSignalBase = 128,  // stopped by signal N: 128 + N
};

// The code for a failure of the session.
inline int ExitFor(kthost::FailureKind kind) {
    switch (kind) {
        case kthost::FailureKind::None: return kExitOk;
        case kthost::FailureKind::FilterUnusable: return kExitFilter;
        case kthost::FailureKind::Unreadable: return kExitUnreadable;
        case kthost::FailureKind::BadVariant: return kExitBadVariant;
        case kthost::FailureKind::Refused: return kExitRefused;
        case kthost::FailureKind::DataEnded: return kExitDataEnded;
        case kthost::FailureKind::RowConsumer: return kExitUnwritable;
        case kthost::FailureKind::Interrupted: return kExitSignalBase + SIGINT;
    }
    return kExitFilter;
}

// What each code means, as --help and the README's table say it; {refusals} stands for the refusals
// of the filter's reasons (kthost::RefusalSummary).
struct ExitCodeMeaning {
    ExitCode code;
    const char *meaning;
};

inline constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {kExitOk, "every input converted, described or skipped"},
    {kExitMixed, "several inputs failed, in different ways"},
    {kExitUsage, "the command line is wrong"},
    {kExitFilter, "the filter library cannot be loaded or used"},
    {kExitUnreadable, "an input cannot be opened or read"},
    {kExitNotNetpbm, "an input is not a Netpbm file"},
    {kExitBadVariant, "an input's variant is not PBM, PGM or PPM (the filter's report code 1)"},
    {kExitRefused, "the filter refuses an input's header ({refusals})"},
    {kExitDataEnded, "an input's pixel data ends early (the filter's report code 2)"},
    {kExitUnwritable, "an output cannot be written, or PNG cannot hold the image (0 pixels wide or high)"},
    {kExitRestart,
     "rows read again from a restart point did not come back the same (every conversion reads each "
     "image twice; --check-restart restores more points)"},
    {kExitSignalBase,
     "stopped by signal N (130 for SIGINT, 129 SIGHUP, 143 SIGTERM); no temporary or partial PNG "
     "file is left"},
};

// How the help writes a code: "7", and "128+N" for the signals' range.
inline std::string ExitCodeText(ExitCode code) {
    const std::string number = std::to_string(static_cast<int>(code));
    return code == kExitSignalBase ? number + "+N" : number;
}

}  // namespace ktview
