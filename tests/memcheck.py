#!/usr/bin/env python3
"""Runs the test suite of a build directory under valgrind's memcheck and fails on any error it
reports: an invalid read or write, a use of uninitialised memory, a bad free, or a leak.

The tests are those CTest knows (ctest --show-only). GoogleTest cases that CTest runs one by one
are run here one program at a time, all cases together, so that valgrind starts once per program.
Commands that are not programs of the build (such as the notice of a skipped test) are left out,
and so are tests labelled exhaustive: each repeats arithmetic over memory that a sampled twin
beside it touches in the same way, and under valgrind would take most of the run.

    tests/memcheck.py BUILD_DIRECTORY
"""

import os
import sys

from suite_by_program import VALGRIND_ERROR, programs, run_all

HERE = os.path.dirname(os.path.abspath(__file__))
VALGRIND = [
    "valgrind",
    "--tool=memcheck",
    "--quiet",
    f"--error-exitcode={VALGRIND_ERROR}",
    "--leak-check=full",
    "--errors-for-leak-kinds=definite,indirect",
    "--show-leak-kinds=definite,indirect",
    f"--suppressions={os.path.join(HERE, 'valgrind.supp')}",
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runs, _ = programs(sys.argv[1], leave_out_labels=("exhaustive",))
    if not runs:
        sys.exit("memcheck: no test programs found")
    passed, failed = run_all(runs, VALGRIND, word="memcheck")
    print(f"memcheck: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
