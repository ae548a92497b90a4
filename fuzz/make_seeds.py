#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small files of every Netpbm variant, each with a few
control prefixes (see the top of each *_fuzzer.cpp for what the control bytes mean).

Run from anywhere; it rewrites its own files in fuzz/corpus/ and leaves the others (inputs that a
fuzzer run found, kept as regression-*). The seeds are committed, so this is only needed when they
are to change."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def raw16(samples):
    return b"".join(struct.pack(">H", s) for s in samples)


def writer_lines(magic, width, height, maxval, channels=1):
    """A plain file as the common writers write one: samples separated by one space (plain PBM
    digits by none), lines of at most 70 characters, rows ending inside a line."""
    state = width * 7919 + maxval
    words = []
    for _ in range(width * height * channels):
        state = (state * 1103515245 + 12345) % (1 << 31)
        words.append(str((state >> 12) % (maxval + 1)))
    gap = "" if magic == "P1" else " "
    lines, line = [], ""
    for word in words:
        if line and len(line) + len(gap) + len(word) > 70:
            lines.append(line)
            line = word
        else:
            line = f"{line}{gap}{word}" if line else word
    lines.append(line)
    header = f"{magic}\n{width} {height}\n" + ("" if magic == "P1" else f"{maxval}\n")
    return (header + "\n".join(lines) + "\n").encode()


FILES = {
    "p1-separated": b"P1\n4 2\n0 1 1 0\n1 0 0 1\n",
    "p1-packed-comments": b"P1\n# a comment\n10 3\n0110100101\n1111100000\n0000011111\n",
    "p2-maxval15": b"P2\n3 2\n15\n0 7 15\n3 2 1\n",
    "p2-maxval1-no-final-newline": b"P2 4 1 1\n0 1 1 0",
    "p2-maxval1000-crlf": b"P2\r\n3 1\r\n1000\r\n0 500 1000\r\n",
    "p2-maxval65535": b"P2\n2 2\n65535\n0 65535\n32768 1\n",
    "p2-maxval255-last-sample-ends-file": b"P2\n2 2\n255\n1 2\n3 4",
    "p3-maxval255": b"P3\n2 2\n255\n255 0 0 0 255 0\n0 0 255 1 2 3\n",
    "p3-maxval100-comments": b"P3\n# c\n2 1\n# c\n100\n100 50 0 25 75 100\n",
    "p4-width10": b"P4\n10 2\n\xa5\xff\x3c\x80",
    "p4-width1": b"P4 1 3\n\x80\x00\x80",
    "p5-maxval255": b"P5\n3 2\n255\n" + bytes([0, 128, 255, 1, 2, 3]),
    "p5-header-ends-file": b"P5 1 1 255",
    "p5-maxval15": b"P5\n5 1\n15\n" + bytes([0, 3, 7, 15, 200]),
    "p5-maxval1": b"P5\n9 1\n1\n" + bytes([0, 1, 1, 0, 1, 0, 0, 1, 7]),
    "p5-maxval1000-16bit": b"P5\n2 2\n1000\n" + raw16([0, 1000, 500, 65535]),
    "p6-maxval255": b"P6\n2 2\n255\n" + bytes(range(12)),
    "p6-maxval65535-16bit": b"P6\n1 2\n65535\n" + raw16([65535, 0, 32768, 1, 2, 3]),
    "p6-lowercase-p": b"p6 1 1 15\n\x0f\x07\x01",
    "width0": b"P5\n0 4\n255\n",
    "height0": b"P2\n3 0\n255\n",
    "two-images": b"P5\n1 1\n255\n\x7fP2\n1 1\n9\n9\n",
    "truncated-row": b"P5\n4 3\n255\n" + bytes(range(6)),
}

# Files long enough for the row routines' whole windows, each with two plans of its own.
WRITER_FILES = {
    "p1-writer-lines": (writer_lines("P1", 61, 9, 1), "stops-restores-mixed"),
    "p2-maxval255-writer-lines": (writer_lines("P2", 37, 7, 255), "stops-restores-1byte"),
    "p2-maxval65535-writer-lines": (writer_lines("P2", 29, 5, 65535), "read-cut"),
    "p3-maxval255-writer-lines": (writer_lines("P3", 17, 5, 255, 3), "stops-restores-mixed"),
}


def control(identifier=3, stop=0, save=0, restore=0, fail=0, sizes=0xEEEE, flags=0, wild=b"\0" * 8):
    return bytes([identifier, stop, save, restore, fail, sizes & 0xFF, sizes >> 8, flags]) + wild


READ, SEEK, TELL = 1 << 6, 2 << 6, 3 << 6

HOST_PLANS = {
    "whole": control(),
    "stops-restores-1byte": control(stop=0xFF, save=0x03, restore=0x0C, sizes=0x0000),
    "stops-restores-mixed": control(stop=0x55, save=0xFF, restore=0x24, sizes=0xD820),
    "read-fails": control(stop=0x0F, fail=READ | 1, sizes=0x1111),
    "read-cut": control(stop=0xFF, save=0x01, restore=0x04, fail=READ | 2, sizes=0x2222, flags=1),
    "seek-fails": control(stop=0xFF, save=0x01, restore=0x02, fail=SEEK | 0, sizes=0x0000),
    "tell-fails": control(stop=0x03, save=0x01, restore=0x08, fail=TELL | 0, sizes=0x3333, flags=1),
    "wild": control(stop=0xFF, flags=2, wild=struct.pack("<IH2s", 3, 1, b"\xaa\xbb")),
}

MOVES, MOVES_TO_END = 1 << 2, 1 << 3


def close_inside(routine, row):
    """Flags that close the stream from inside SoPutRow (1) or the row notice (2) at `row`."""
    return routine << 4 | row << 6


# Hosts that use their file between the filter's calls and close the stream from inside its
# routines: given only to the files that get every plan.
MISBEHAVING_PLANS = {
    "moves-to-start": control(stop=0xFF, sizes=0xD820, flags=MOVES),
    "moves-then-seek-fails": control(stop=0x55, fail=SEEK | 1, sizes=0x0000, flags=MOVES),
    "moves-to-end-seek-fails-lasting": control(
        stop=0xFF, save=0x01, restore=0x04, fail=SEEK | 2, sizes=0x1111, flags=1 | MOVES | MOVES_TO_END
    ),
    "closes-in-put-row": control(stop=0x0F, flags=close_inside(1, 1)),
    "closes-in-notice": control(stop=0xFF, sizes=0x1111, flags=close_inside(2, 0)),
}

# The wild record's bytes, when no wild restore is asked for, plan a host that calls an entry point
# between its calls or from inside a routine (see the top of host_sequence_fuzzer.cpp).
GET_PBM_HEADER, DW_GET_INT, DW_GET_PIXEL, INIT_PROC_DATA, STREAM_READ, STREAM_OPEN, NULLS = 1, 2, 4, 5, 12, 13, 16
BETWEEN, PUT_ROW, ROW_NOTICE, REPORT_ERROR, BEGIN_SECTION, EVERYWHERE = 0, 1, 2, 3, 4, 7
EVERY_TIME = 8


def hostile(call, where, moment=0):
    return bytes([call, where | moment << 4]) + b"\0" * 6


HOSTILE_PLANS = {
    "header-inside-put-row": control(stop=0x02, wild=hostile(GET_PBM_HEADER, PUT_ROW)),
    "header-between-reads": control(stop=0xFF, wild=hostile(GET_PBM_HEADER, BETWEEN, 2)),
    "init-inside-report": control(fail=READ | 2, sizes=0x1111, wild=hostile(INIT_PROC_DATA, REPORT_ERROR)),
    "init-inside-notice": control(stop=0x0F, wild=hostile(INIT_PROC_DATA, ROW_NOTICE, 1)),
    "steps-everywhere": control(stop=0x55, sizes=0xD820, wild=hostile(DW_GET_INT, EVERYWHERE | EVERY_TIME)),
    "pixels-inside-put-row": control(stop=0x33, wild=hostile(DW_GET_PIXEL, PUT_ROW | EVERY_TIME)),
    "read-inside-notice": control(wild=hostile(STREAM_READ, ROW_NOTICE | EVERY_TIME)),
    "open-inside-section": control(wild=hostile(STREAM_OPEN, BEGIN_SECTION)),
    "nulls-everywhere": control(stop=0xFF, wild=hostile(NULLS, EVERYWHERE | EVERY_TIME)),
    "read-overstates": control(stop=0x0F, fail=READ | 32 | 1, sizes=0x1111),
    "read-overstates-lasting": control(stop=0xFF, fail=READ | 32 | 0, flags=1),
}

# Which plans each file gets: all for a few, two for the rest, so the corpus stays small.
EVERY_PLAN = {"p2-maxval15", "p4-width10", "p5-maxval1000-16bit", "p6-maxval255"}


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def main():
    corpus = os.path.join(HERE, "corpus")
    host = os.path.join(corpus, "host_sequence")
    header = os.path.join(corpus, "header")
    os.makedirs(host, exist_ok=True)
    os.makedirs(header, exist_ok=True)
    for index, (name, data) in enumerate(sorted(FILES.items())):
        plans = sorted(HOST_PLANS) if name in EVERY_PLAN else ["whole", sorted(HOST_PLANS)[index % len(HOST_PLANS)]]
        for plan in dict.fromkeys(plans):
            write(host, f"{name}.{plan}", HOST_PLANS[plan] + data)
        if name in EVERY_PLAN:
            for plan, prefix in {**MISBEHAVING_PLANS, **HOSTILE_PLANS}.items():
                write(host, f"{name}.{plan}", prefix + data)
        write(header, name, bytes([0xEE if index % 2 else (index * 0x11) & 0xFF]) + data)
    for name, (data, plan) in sorted(WRITER_FILES.items()):
        for each in ("whole", plan):
            write(host, f"{name}.{each}", HOST_PLANS[each] + data)
        write(header, name, b"\xee" + data)
    write(host, "unknown-identifier", control(identifier=4) + FILES["p5-maxval255"])
    # Rows that are each a header of much wider rows: a header step at a row boundary reads one.
    wide = b"P5 4000 1 200\n"
    for plan in ("header-inside-put-row", "header-between-reads", "steps-everywhere", "open-inside-section"):
        write(host, f"rows-of-headers.{plan}", HOSTILE_PLANS[plan] + b"P5 14 3 255\n" + wide * 4 + b"w" * 4000)
    write(header, "variant-7", b"\x00P7 1 1 255\n")
    write(header, "maxval-0", b"\x01P2 1 1 0\n")
    write(header, "raw-maxval-70000", b"\x02P5 1 1 70000\n")
    write(header, "comment-between-p-and-digit", b"\x03P#c\n6 1 1 255\n")


if __name__ == "__main__":
    main()
