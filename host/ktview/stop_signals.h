// The signals that end a process (hang-up, interrupt, quit, terminate, alarm, the user signals):
// each removes ktview's temporary files and ends it with exit code 128 + the signal number. A
// conversion blocked on a slow input ends as promptly as one in full flow.
#pragma once

namespace ktview {

void EndCleanlyOnSignals();

}  // namespace ktview
