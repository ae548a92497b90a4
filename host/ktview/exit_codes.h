// ktview's exit codes, one for each kind of failure. With several inputs the code is that of the
// failures when they are all of one kind, and kExitMixed otherwise.
#pragma once

#include <csignal>
#include <cstddef>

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
    const char *code;
    const char *meaning;
};

inline constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {"0", "every input converted, described or skipped"},
    {"1", "several inputs failed, in different ways"},
    {"2", "the command line is wrong"},
    {"3", "the filter library cannot be loaded or used"},
    {"4", "an input cannot be opened or read"},
    {"5", "an input is not a Netpbm file"},
    {"6", "an input's variant is not PBM, PGM or PPM (the filter's report code 1)"},
    {"7", "the filter refuses an input's header ({refusals})"},
    {"8", "an input's pixel data ends early (the filter's report code 2)"},
    {"9", "an output cannot be written, or PNG cannot hold the image (0 pixels wide or high)"},
    {"10",
     "rows read again from a restart point did not come back the same (every conversion reads each "
     "image twice; --check-restart restores more points)"},
    {"128+N",
     "stopped by signal N (130 for SIGINT, 129 SIGHUP, 143 SIGTERM); no temporary or partial PNG "
     "file is left"},
};

}  // namespace ktview
