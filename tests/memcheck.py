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

import concurrent.futures
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VALGRIND = [
    "valgrind",
    "--tool=memcheck",
    "--quiet",
    "--error-exitcode=99",
    "--leak-check=full",
    "--errors-for-leak-kinds=definite,indirect",
    "--show-leak-kinds=definite,indirect",
    f"--suppressions={os.path.join(HERE, 'valgrind.supp')}",
]
GTEST_ARGUMENTS = ("--gtest_filter=", "--gtest_also_run_disabled_tests")


def programs(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    build = os.path.realpath(build)
    runs = {}
    for test in json.loads(listing.stdout).get("tests", []):
        command = test.get("command")
        if not command or not os.path.realpath(command[0]).startswith(build + os.sep):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "exhaustive" in properties.get("LABELS", []):
            continue
        arguments = tuple(a for a in command[1:] if not a.startswith(GTEST_ARGUMENTS))
        environment = tuple(properties.get("ENVIRONMENT", []))
        key = (command[0], arguments, properties.get("WORKING_DIRECTORY"), environment)
        runs.setdefault(key, []).append(test["name"])
    return runs


def run(key):
    program, arguments, directory, environment = key
    env = dict(os.environ)
    env.update(item.split("=", 1) for item in environment if "=" in item)
    result = subprocess.run(VALGRIND + [program, *arguments], cwd=directory, env=env,
                            capture_output=True, text=True, timeout=1800)
    return key, result.returncode, result.stdout + result.stderr


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runs = programs(sys.argv[1])
    if not runs:
        sys.exit("memcheck: no test programs found")
    jobs = min(8, os.cpu_count() or 2)
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for key, code, output in pool.map(run, runs):
            name = " ".join([os.path.basename(key[0]), *key[1]])
            cases = len(runs[key])
            if code == 0:
                passed += 1
                print(f"memcheck clean: {name} ({cases} tests)")
            else:
                failed += 1
                print(f"memcheck FAILED (exit {code}): {name} ({cases} tests)")
                print("\n".join(output.splitlines()[-150:]))
    print(f"memcheck: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
