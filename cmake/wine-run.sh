#!/bin/sh
# Runs a Windows program under Wine in the private prefix PREFIX, booting the prefix first if it
# is new:   wine-run.sh PREFIX PROGRAM.exe [ARGUMENT]...
#           wine-run.sh PREFIX --boot   boots it now and keeps its server up between programs
#           wine-run.sh PREFIX --stop   stops that server
# Wine's debug output is off, and a crashing program ends at once: no debugger, no dialog.
set -eu
prefix=$1
shift
# Wine takes only an absolute prefix; a relative one is taken from where the script is run.
case "$prefix" in
    /*) ;;
    *) prefix="$(pwd)/$prefix" ;;
esac
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer while booting, and no debugger when a program crashes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win32

boot_prefix() {
    mkdir -p "$(dirname "$prefix")"
    # One boot, however many programs start at once.
    (
        flock 9
        if [ ! -f "$prefix/.booted" ]; then
            wineboot -i >/dev/null 2>&1
            wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
            wineserver -w
            touch "$prefix/.booted"
        fi
    ) 9>"$prefix.lock"
}

case "${1:-}" in
    --stop)
        if [ -d "$prefix" ]; then
            wineserver -k 2>/dev/null || true
            wineserver -w 2>/dev/null || true
        fi
        exit 0
        ;;
    --boot)
        boot_prefix
        # A server left by an earlier run, persistent or not, makes way for one that stays up.
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        wineserver -p </dev/null >/dev/null 2>&1
        # The prefix's own services start with the first program and live as long as the server:
        # started here, they hold no program's output open.
        wineboot </dev/null >/dev/null 2>&1
        exit 0
        ;;
esac
[ -f "$prefix/.booted" ] || boot_prefix
# A fault in a Windows program ends it with an exception code, never with a signal. Wine's own
# process, though, now and then dies of SIGSEGV as a program exits (about once in a few hundred
# runs on a loaded machine); such a run says nothing of the program and is run once more.
status=0
wine "$@" || status=$?
if [ "$status" -eq 139 ]; then
    echo "wine-run.sh: Wine itself died of SIGSEGV; running $1 again" >&2
    status=0
    wine "$@" || status=$?
fi
exit "$status"
