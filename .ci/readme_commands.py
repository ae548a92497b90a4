#!/usr/bin/env python3
"""Runs every command of the README's sh blocks, so that an example that stops working fails CI.

Each line of those blocks runs from the top of the tree, through bash, in order; a
`ctest` line that picks tests by name or label also gets `--no-tests=error`, so that a pattern that
matches no test fails. Blocks of sections about Windows are left out on other systems. Commands
given with --skip (CI's own earlier stages) are not run again.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import time

def blocks(readme):
    """(section, command) for each command line of an sh block, in order."""
    section, inside = "", False
    for line in readme.splitlines():
        if not inside and line.startswith("## "):
            section = line[3:].strip()
        elif line.strip() == "```sh":
            inside = True
        elif inside and line.strip() == "```":
            inside = False
        elif inside and line.strip():
            yield section, line.strip()


def command_to_run(command):
    words = command.split()
    picks = any(w in ("-R", "-L", "--tests-regex", "--label-regex") for w in words)
    return command + " --no-tests=error" if words and words[0] == "ctest" and picks else command


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skip", action="append", default=[], help="a command that has run already")
    args = parser.parse_args()
    top = pathlib.Path(__file__).resolve().parent.parent
    readme = (top / "README.md").read_text()
    commands = [c for s, c in blocks(readme) if sys.platform == "win32" or "Windows" not in s]
    if not commands:
        print("readme_commands: the README has no commands", file=sys.stderr)
        return 1
    for command in commands:
        bare = re.sub(r"\s+#.*$", "", command)
        if bare in args.skip:
            print(f"-- skipped, run already: {bare}")
            continue
        run = command_to_run(bare)
        print(f"-- {run}", flush=True)
        start = time.monotonic()
        result = subprocess.run(["bash", "-euo", "pipefail", "-c", run], cwd=top)
        if result.returncode != 0:
            print(f"readme_commands: the README's command failed ({result.returncode}): {run}", file=sys.stderr)
            return 1
        print(f"-- {time.monotonic() - start:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
