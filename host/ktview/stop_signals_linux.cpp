#include "ktview/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "ktview/exit_codes.h"
#include "ktview/output_file.h"

namespace ktview {
namespace {

// Decided before any handler runs: a terminal may hold a progress line to erase first.
bool gErrorIsTerminal = false;

struct StopSignal {
    int number;
    const char *line;  // written when it arrives
};

const StopSignal kStopSignals[] = {
    {SIGHUP, "ktview: stopped by SIGHUP\n"},   {SIGINT, "ktview: interrupted (SIGINT)\n"},
    {SIGQUIT, "ktview: stopped by SIGQUIT\n"}, {SIGTERM, "ktview: stopped by SIGTERM\n"},
    {SIGALRM, "ktview: stopped by SIGALRM\n"}, {SIGUSR1, "ktview: stopped by SIGUSR1\n"},
    {SIGUSR2, "ktview: stopped by SIGUSR2\n"},
};

extern "C" void OnStopSignal(int number) {
    RemoveTemporaryFilesNow();
    for (const StopSignal &s : kStopSignals) {
        if (s.number == number) {
            static const char kEraseLine[] = "\r\033[K";
            ssize_t ignored = gErrorIsTerminal ? write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1) : 0;
            ignored = write(STDERR_FILENO, s.line, std::strlen(s.line));
            (void)ignored;
        }
    }
    _exit(kExitSignalBase + number);
}

}  // namespace

void EndCleanlyOnSignals() {
    gErrorIsTerminal = isatty(STDERR_FILENO) != 0;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // One signal at a time: a second one waits until the first has cleaned up and ended ktview.
    for (const StopSignal &s : kStopSignals) sigaddset(&action.sa_mask, s.number);
    for (const StopSignal &s : kStopSignals) {
        struct sigaction before {};
        // A signal ignored when ktview started (as nohup does) stays ignored.
        if (sigaction(s.number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s.number, &action, nullptr);
    }
    // A closed output pipe is a write error to report, not a reason to vanish.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace ktview
