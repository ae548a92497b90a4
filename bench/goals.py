#!/usr/bin/env python3
"""Prints the goals of several bench runs as one Markdown table: each goal, its ratio in each run
and the median of them, and whether the median meets it. The goals and ratios come from each run's
JSON (`ktpnm_bench --json FILE`), so the bench stays the one place that states them.

    bench/goals.py RUN.json [RUN.json ...]
"""

import json
import statistics
import sys


def goals_of(path):
    with open(path, encoding="utf-8") as source:
        return json.load(source)["goals"]


def table(runs):
    lines = ["| image | against | goal | " + " | ".join(f"run {i + 1}" for i in range(len(runs))) +
             " | median | met by the median |",
             "| --- | --- | ---: | " + "---: | " * len(runs) + "---: | --- |"]
    for i, goal in enumerate(runs[0]):
        ratios = [run[i]["ratio"] for run in runs if i < len(run) and run[i]["image"] == goal["image"]
                  and run[i]["against"] == goal["against"]]
        if len(ratios) != len(runs):
            sys.exit(f"goals.py: the runs do not hold the same goals ({goal['image']})")
        median = statistics.median(ratios)
        cells = " | ".join(f"{r:.2f}" for r in ratios)
        lines.append(f"| {goal['image']} | {goal['against']} | {goal['least']:.2f} | {cells} | {median:.2f} | "
                     f"{'yes' if median >= goal['least'] else 'no'} |")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.stdout.write(table([goals_of(path) for path in sys.argv[1:]]))


if __name__ == "__main__":
    main()
