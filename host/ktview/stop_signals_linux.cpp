#include "ktview/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "ktview/exit_codes.h"
#include "ktview/temporary_files.h"

namespace ktview {
namespace {

// Decided before any signal is taken: a terminal may hold a progress line to erase first.
bool gErrorIsTerminal = false;
// The stop signals ktview takes (those not ignored when it started).
sigset_t gStopSet;
// Taken by a handler, on the one thread: a step blocks them in that thread while it lasts.
bool gTakenByHandler = false;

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

// Safe in a signal handler.
[[noreturn]] void StopNow(int number) {
    StopAndRemoveTemporaryFiles();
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

extern "C" void OnStopSignal(int number) { StopNow(number); }

void TakeStopSignals() {
    for (;;) {
        int number = 0;
        if (sigwait(&gStopSet, &number) == 0) StopNow(number);
    }
}

void TakeByHandler() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    // One signal at a time: a second one waits until the first has cleaned up and ended ktview.
    action.sa_mask = gStopSet;
    for (const StopSignal &s : kStopSignals) {
        if (sigismember(&gStopSet, s.number) == 1) sigaction(s.number, &action, nullptr);
    }
    gTakenByHandler = true;
}

}  // namespace

int EndCleanlyOnSignals() {
    gErrorIsTerminal = isatty(STDERR_FILENO) != 0;
    sigemptyset(&gStopSet);
    for (const StopSignal &s : kStopSignals) {
        struct sigaction before {};
        // A signal ignored when ktview started (as nohup does) stays ignored.
        if (sigaction(s.number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaddset(&gStopSet, s.number);
    }
    // A closed output pipe and a file grown past ulimit -f are write errors to report, not reasons
    // to vanish.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Blocked here, before any other thread starts, so that every thread started later has them
    // blocked too.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &gStopSet, &before);
    int failure = 0;
    try {
        std::thread(TakeStopSignals).detach();
        return 0;
    } catch (const std::system_error &error) {
        failure = error.code().value();
    } catch (const std::bad_alloc &) {
        failure = ENOMEM;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    TakeByHandler();
    return failure;
}

void LetNoStopEndTheRun() {
    // A handler would wait for this step, which never ends, on the very thread that holds it.
    if (gTakenByHandler) pthread_sigmask(SIG_BLOCK, &gStopSet, nullptr);
    BeginWholeStep();
}

WholeStep::WholeStep() {
    if (gTakenByHandler) pthread_sigmask(SIG_BLOCK, &gStopSet, nullptr);
    BeginWholeStep();
}

WholeStep::~WholeStep() {
    EndWholeStep();
    if (gTakenByHandler) pthread_sigmask(SIG_UNBLOCK, &gStopSet, nullptr);
}

}  // namespace ktview
