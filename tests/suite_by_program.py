#!/usr/bin/env python3
"""Runs the test suite of a build directory one program at a time: the GoogleTest cases that CTest
runs one process each are run here all together in one process per program, so that a program
starts once rather than once a case. In a sanitised build, and under the emulator of a cross build
(Wine), the start of a program is most of what a case costs. Tests that are not programs of the build (scripts of CMake or Python) are then run by
CTest as usual, so the suite is run whole either way.

    tests/suite_by_program.py BUILD_DIRECTORY

tests/memcheck.py runs the same programs under valgrind with the helpers below.
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys

GTEST_ARGUMENTS = ("--gtest_filter=", "--gtest_also_run_disabled_tests")
VALGRIND_ERROR = 99  # the exit code memcheck is told to give when it finds an error


def cores():
    """The processors this process may run on (CI may give it fewer than the machine has)."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 2)


def programs(build, leave_out_labels=()):
    """The runs of the build's own programs, each a key (program, arguments, directory,
    environment, the output a pass must show) with the names of the tests it covers; and the
    names of the tests that are not programs of the build."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    build = os.path.realpath(build)
    runs, others = {}, []
    for test in json.loads(listing.stdout).get("tests", []):
        command = test.get("command")
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if any(label in properties.get("LABELS", []) for label in leave_out_labels):
            continue
        start = program_start(command or [], build)
        if start is None:
            others.append(test["name"])
            continue
        emulator = tuple(command[:start])
        arguments = tuple(a for a in command[start + 1:] if not a.startswith(GTEST_ARGUMENTS))
        environment = tuple(properties.get("ENVIRONMENT", []))
        passing = tuple(properties.get("PASS_REGULAR_EXPRESSION", []))
        key = (command[start], arguments, properties.get("WORKING_DIRECTORY"), environment, passing, emulator)
        runs.setdefault(key, []).append(test["name"])
    return runs, others


def program_start(command, build):
    """Where the build's own program stands in a test's command: first, or after the emulator that
    a cross build runs its programs under (the Windows build's Wine); None for a script."""
    for index, part in enumerate(command[:3]):
        if os.path.isfile(part) and os.path.realpath(part).startswith(build + os.sep):
            return index
        if index == 0 and os.path.basename(part) in ("cmake", "python3", "python", "ctest"):
            return None
    return None


def run(key, wrapper=()):
    """Runs one program with all its cases; whether it passed, and its output."""
    program, arguments, directory, environment, passing, emulator = key
    env = dict(os.environ)
    env.update(item.split("=", 1) for item in environment if "=" in item)
    result = subprocess.run([*wrapper, *emulator, program, *arguments], cwd=directory, env=env,
                            capture_output=True, text=True, timeout=1800)
    output = result.stdout + result.stderr
    if passing:
        # Such a test passes on what it says, whatever its exit code, as CTest judges it.
        ok = result.returncode != VALGRIND_ERROR and any(re.search(p, output) for p in passing)
    else:
        ok = result.returncode == 0
    return ok, result.returncode, output


def run_all(runs, wrapper=(), word="ran"):
    """Runs every program, several at a time, and prints a line for each; the counts of the tests
    that passed and failed."""
    jobs = min(8, cores())
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda key: (key, *run(key, wrapper)), runs)
        for key, ok, code, output in results:
            name = " ".join([os.path.basename(key[0]), *key[1]])
            cases = len(runs[key])
            if ok:
                passed += cases
                print(f"{word} clean: {name} ({cases} tests)")
            else:
                failed += cases
                print(f"{word} FAILED (exit {code}): {name} ({cases} tests)")
                print("\n".join(output.splitlines()[-150:]))
    return passed, failed


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runs, others = programs(build)
    if not runs:
        sys.exit("suite: no test programs found")
    passed, failed = run_all(runs, word="suite")
    if others:
        names = "^(" + "|".join(re.escape(name) for name in others) + ")$"
        ctest = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "--no-tests=error",
                                "-j", str(cores()), "-R", names],
                               capture_output=True, text=True)
        print(ctest.stdout + ctest.stderr, end="")
        counted = re.search(r"(\d+) tests? failed out of (\d+)", ctest.stdout)
        others_failed = int(counted.group(1)) if counted else (0 if ctest.returncode == 0 else len(others))
        passed += len(others) - others_failed
        failed += others_failed
    print(f"suite: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
