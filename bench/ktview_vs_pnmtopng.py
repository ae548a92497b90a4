#!/usr/bin/env python3
"""ktview against netpbm's pnmtopng, end to end: writes a photo-like raw PPM, converts it with both
at the default compression level (or -z N), each pinned to the same cores with taskset (ktview with
-j set to their number), and prints the wall-clock times, their ratio, the processor time (user and
system) of each and the PNG sizes. Each core list given is one row; rounds take turns between the
two and keep each one's best time.

    bench/ktview_vs_pnmtopng.py [--build build/default] [--size 8000] [--cpus 0 --cpus 0-7]
                                [--rounds 1] [--level N] [--work DIR] [--markdown]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def cpu_count(cpus):
    count = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def timed(command, stdout):
    """The wall-clock seconds and the processor seconds (user and system) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, stdout=stdout, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/default", help="the build directory (default build/default)")
    parser.add_argument("--size", type=int, default=8000, help="the photo's width and height (default 8000)")
    parser.add_argument("--cpus", action="append", help="a core list for taskset, once per row (default 0, 0-7)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each, keeping the best (default 1)")
    parser.add_argument("--level", type=int, help="zlib level for both (default: each one's default)")
    parser.add_argument("--work", help="where the photo and the PNGs go (default: a temporary directory)")
    parser.add_argument("--markdown", action="store_true", help="print the rows as a Markdown table")
    args = parser.parse_args()
    cpus_rows = args.cpus or ["0", "0-7"]

    ktview = os.path.join(args.build, "ktview")
    photo_tool = os.path.join(args.build, "bench", "ktpnm_photo")
    pnmtopng = shutil.which("pnmtopng")
    for tool, what in ((ktview, "ktview"), (photo_tool, "ktpnm_photo")):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: build {what} first (cmake --workflow --preset default)")
    if pnmtopng is None:
        sys.exit("pnmtopng is missing: install netpbm")
    if shutil.which("taskset") is None:
        sys.exit("taskset is missing: install util-linux")

    work = args.work or tempfile.mkdtemp(prefix="ktview-bench-")
    os.makedirs(work, exist_ok=True)
    photo = os.path.join(work, f"photo-{args.size}.ppm")
    if not os.path.exists(photo):
        subprocess.run([photo_tool, str(args.size), str(args.size), photo], check=True)
    theirs = os.path.join(work, "pnmtopng.png")
    ours = os.path.join(work, "ktview.png")
    level_ktview = ["-z", str(args.level)] if args.level is not None else []  # zlib's levels, as pnmtopng's
    level_pnmtopng = ["-compression", str(args.level)] if args.level is not None else []

    rows = []
    for cpus in cpus_rows:
        pin = ["taskset", "-c", cpus]
        best = {"pnmtopng": (float("inf"), 0.0), "ktview": (float("inf"), 0.0)}
        for _ in range(args.rounds):
            with open(theirs, "wb") as out:
                best["pnmtopng"] = min(best["pnmtopng"], timed(pin + [pnmtopng, *level_pnmtopng, photo], out))
            jobs = ["-j", str(cpu_count(cpus))]
            best["ktview"] = min(best["ktview"],
                                 timed(pin + [ktview, *jobs, *level_ktview, photo, "-o", ours], subprocess.DEVNULL))
        rows.append((cpus, cpu_count(cpus), best["pnmtopng"], best["ktview"], os.path.getsize(theirs),
                     os.path.getsize(ours)))

    photo_mb = os.path.getsize(photo) / 1e6
    print(f"photo {args.size} x {args.size}, {photo_mb:.1f} MB raw PPM; level "
          f"{args.level if args.level is not None else 'default'}; best of {args.rounds}")
    header = ["cores", "pnmtopng s", "ktview s", "ktview speed-up", "pnmtopng cpu s", "ktview cpu s",
              "pnmtopng bytes", "ktview bytes", "size ratio"]
    lines = [[f"{n} ({cpus})", f"{p[0]:.2f}", f"{k[0]:.2f}", f"{p[0] / k[0]:.2f}", f"{p[1]:.2f}", f"{k[1]:.2f}",
              f"{ps}", f"{ks}", f"{ks / ps:.4f}"]
             for cpus, n, p, k, ps, ks in rows]
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("| --- |" + " ---: |" * (len(header) - 1))
        for line in lines:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(header)]
        print("  ".join(h.rjust(w) for h, w in zip(header, widths)))
        for line in lines:
            print("  ".join(c.rjust(w) for c, w in zip(line, widths)))
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
