// The signals that end a process (hang-up, interrupt, quit, terminate, alarm, the user signals):
// each removes ktview's temporary files and ends it with exit code 128 + the signal number. A
// conversion blocked on a slow input ends as promptly as one in full flow, but a step that puts a
// PNG in place is never cut short: a stop that comes during one waits for its end (WholeStep).
#pragma once

namespace ktview {

// Takes the stop signals on a thread of their own, blocked in every other, so that a stop can
// wait for the steps under way. Returns 0, or, when no thread could be started for them, why (an
// errno value): they are then taken by a handler, which never runs during a step, and ktview may
// use no thread but the one it runs on.
int EndCleanlyOnSignals();

// Called once the run is over: a stop already begun ends the process with its own exit code, and
// one that comes from here on waits for the exit and removes nothing.
void LetNoStopEndTheRun();

// Held for a step that must happen whole: see BeginWholeStep.
class WholeStep {
public:
    WholeStep();
    ~WholeStep();
    WholeStep(const WholeStep &) = delete;
    WholeStep &operator=(const WholeStep &) = delete;
};

}  // namespace ktview
