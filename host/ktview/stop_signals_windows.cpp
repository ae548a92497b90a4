// A console's Ctrl+C, Ctrl+Break or close ends ktview as the signal of the same name does on
// Linux: with its line on standard error and exit code 128 + the signal's number. The system runs
// the handler on a thread of its own, which waits there for the steps under way.
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "ktview/exit_codes.h"
#include "ktview/stop_signals.h"
#include "ktview/system.h"
#include "ktview/temporary_files.h"

namespace ktview {
namespace {

struct StopEvent {
    DWORD event;
    int number;        // the signal it stands for
    const char *line;  // written when it arrives
};

const StopEvent kStopEvents[] = {
    {CTRL_C_EVENT, SIGINT, "ktview: interrupted (SIGINT)\n"},
    {CTRL_BREAK_EVENT, SIGBREAK, "ktview: stopped by SIGBREAK\n"},
    {CTRL_CLOSE_EVENT, SIGTERM, "ktview: stopped by SIGTERM\n"},
};

BOOL WINAPI OnStopEvent(DWORD event) {
    for (const StopEvent &e : kStopEvents) {
        if (e.event != event) continue;
        StopAndRemoveTemporaryFiles();
        std::fputs(e.line, stderr);
        std::fflush(stderr);
        EndNow(kExitSignalBase + e.number);
    }
    return FALSE;
}

}  // namespace

int EndCleanlyOnSignals() {
    SetConsoleCtrlHandler(&OnStopEvent, TRUE);
    return 0;
}

void LetNoStopEndTheRun() { BeginWholeStep(); }

WholeStep::WholeStep() { BeginWholeStep(); }
WholeStep::~WholeStep() { EndWholeStep(); }

}  // namespace ktview
