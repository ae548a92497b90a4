#!/usr/bin/env python3
"""What ktview's care for the files it writes costs over many small images.

Writes COUNT small raw PGMs of random samples into a scratch directory on the disk of the build
tree, converts them with `ktview -j 1 DIR -o OUT/` and, in the same run, with a shell loop of
pnmtopng where it is installed, a few rounds each in turn. Prints the best wall time of each, the
processor time beside it, and, where strace is installed, how many flushes to disk ktview asked
for (fsync, fdatasync, syncfs). A measurement only: nothing here passes or fails.

    bench/ktview_many_files.py [--ktview build/default/ktview] [--count 500] [--rounds 3]
"""
import argparse
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def write_inputs(directory, count):
    rng = random.Random(7)
    for i in range(count):
        with open(os.path.join(directory, "img%04d.pgm" % i), "wb") as f:
            f.write(b"P5 64 48 255\n" + bytes(rng.randrange(256) for _ in range(64 * 48)))


def timed(command, shell=False):
    """Wall seconds and processor seconds (user + system) of one run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, shell=shell, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.mkdir(directory)


def flushes(ktview, inputs, output):
    """The flush calls one ktview run makes, counted by strace."""
    if shutil.which("strace") is None:
        return None
    fresh(output)
    summary = subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,syncfs", ktview, "-j", "1",
                              inputs + "/", "-o", output + "/"], check=True, capture_output=True, text=True).stderr
    return sum(int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(?:fsync|fdatasync|syncfs)$",
                                                    summary, re.M))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ktview", default="build/default/ktview")
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    os.makedirs("build", exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="ktview-many-files-", dir="build")
    try:
        inputs, output = os.path.join(scratch, "in"), os.path.join(scratch, "out")
        os.mkdir(inputs)
        write_inputs(inputs, args.count)
        subjects = {"ktview -j 1": [args.ktview, "-j", "1", inputs + "/", "-o", output + "/"]}
        if shutil.which("pnmtopng"):
            subjects["pnmtopng loop"] = ('for f in "%s"/*.pgm; do b=${f##*/}; pnmtopng "$f" > "%s/${b%%.pgm}.png"; done'
                                         % (inputs, output))
        best = {}
        for _ in range(args.rounds):
            for name, command in subjects.items():
                fresh(output)
                result = timed(command, shell=isinstance(command, str))
                if name not in best or result[0] < best[name][0]:
                    best[name] = result
        print("%d images of 64 x 48, best of %d rounds:" % (args.count, args.rounds))
        for name, (wall, cpu) in best.items():
            print("  %-14s %6.2f s wall, %5.2f s processor" % (name, wall, cpu))
        count = flushes(args.ktview, inputs, output)
        if count is not None:
            print("  ktview asked for %d flushes to disk (%.2f a PNG)" % (count, count / args.count))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
