// ktview's exit codes, one for each kind of failure. With several inputs the code is that of the
// failures when they are all of one kind, and kExitMixed otherwise.
#pragma once

namespace ktview {

enum ExitCode {
    kExitOk = 0,
    kExitMixed = 1,        // several inputs failed, in different ways
    kExitUsage = 2,        // the command line is wrong
    kExitFilter = 3,       // the filter library cannot be loaded or used
    kExitUnreadable = 4,   // an input cannot be opened or read
    kExitNotNetpbm = 5,    // an input is not a Netpbm file
    kExitBadVariant = 6,   // an input's variant is not PBM, PGM or PPM (the filter's report code 1)
    kExitRefused = 7,      // the filter refuses an input's header
    kExitDataEnded = 8,    // an input's pixel data ends early (the filter's report code 2)
    kExitUnwritable = 9,   // an output cannot be written, or PNG cannot hold the image
    kExitRestart = 10,     // --check-restart found rows that did not come again
    kExitInterrupted = 130 // stopped by a signal
};

}  // namespace ktview
