#!/usr/bin/env python3
"""Writes the bundled sample images: every Netpbm variant, P1 to P6, and 16-bit raw samples.

Run from anywhere: python3 samples/make_samples.py. The images are drawn from formulas, so running
it again writes the same bytes.
"""
import colorsys
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def wrap(tokens, width=70):
    """Plain samples as text lines of at most `width` characters."""
    lines, line = [], ""
    for t in tokens:
        if line and len(line) + 1 + len(t) > width:
            lines.append(line)
            line = t
        else:
            line = f"{line} {t}" if line else t
    if line:
        lines.append(line)
    return "\n".join(lines) + "\n"


def colour_wheel(x, y, size):
    """A hue wheel on a grey ramp: saturation grows with the distance from the centre."""
    c = (size - 1) / 2
    dx, dy = x - c, y - c
    r = math.hypot(dx, dy) / c
    if r > 1:
        g = x / (size - 1)
        return (g, g, g)
    hue = (math.atan2(dy, dx) / (2 * math.pi)) % 1.0
    return colorsys.hsv_to_rgb(hue, r, 1.0)


def p6_colours():
    size = 128
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            pixels += bytes(round(v * 255) for v in colour_wheel(x, y, size))
    write("ktpnm-colours.ppm", b"P6\n# colour wheel on a grey ramp\n%d %d\n255\n" % (size, size) + bytes(pixels))


def p6_deep():
    w, h = 96, 48
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            rgb = (x / (w - 1), y / (h - 1), 1 - x / (w - 1))
            for v in rgb:
                pixels += round(v * 65535).to_bytes(2, "big")
    write("deep-colours.ppm", b"P6\n%d %d\n65535\n" % (w, h) + bytes(pixels))


def p5_rings():
    w, h = 160, 96
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            ramp = x / (w - 1)
            ring = 0.5 + 0.5 * math.cos(math.hypot(x - w / 2, y - h / 2) / 4)
            pixels.append(round(255 * (0.7 * ramp + 0.3 * ring)))
    write("rings.pgm", b"P5\n%d %d\n255\n" % (w, h) + bytes(pixels))


def p5_deep():
    # A smooth ramp over the whole 16-bit range; read one byte per sample it would be stripes.
    w, h = 256, 32
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            pixels += min(65535, x * 257 + y * 3).to_bytes(2, "big")
    write("deep-ramp.pgm", b"P5\n# 16-bit samples, most significant byte first\n%d %d\n65535\n" % (w, h) + bytes(pixels))


def p4_checker():
    w, h = 100, 60  # the width is not a multiple of 8
    rows = bytearray()
    for y in range(h):
        bits = []
        for x in range(w):
            inside = math.hypot(x - w / 2, y - h / 2) < 22
            square = ((x // 10) + (y // 10)) % 2 == 0
            bits.append(1 if square != inside else 0)
        bits += [0] * (-len(bits) % 8)
        for i in range(0, len(bits), 8):
            rows.append(int("".join(map(str, bits[i:i + 8])), 2))
    write("checker.pbm", b"P4\n%d %d\n" % (w, h) + bytes(rows))


GLYPH = [
    "........................",
    ".##....##..########.....",
    ".##...##......##........",
    ".##..##.......##........",
    ".##.##........##........",
    ".####.........##........",
    ".####.........##........",
    ".##.##........##........",
    ".##..##.......##........",
    ".##...##......##........",
    ".##....##.....##........",
    "........................",
    ".####.....#...#..#.....#",
    ".#...#....##..#..##...##",
    ".####.....#.#.#..#.#.#.#",
    ".#........#..##..#..#..#",
]


def p1_letters():
    body = "".join("".join("1" if c == "#" else "0" for c in row) + "\n" for row in GLYPH)
    write("plain-letters.pbm", ("P1\n# 1 is black\n%d %d\n" % (len(GLYPH[0]), len(GLYPH)) + body).encode())


def p2_steps():
    w, h = 32, 8
    tokens = [str((x // 2) % 16) for y in range(h) for x in range(w)]
    write("plain-steps.pgm", ("P2\n# sixteen grey steps, maxval 15\n%d %d\n15\n" % (w, h) + wrap(tokens)).encode())


def p2_bilevel():
    w, h = 16, 8
    tokens = ["1" if (x + y) % 4 < 2 else "0" for y in range(h) for x in range(w)]
    write("plain-bilevel.pgm", ("P2\n# maxval 1: 1 is white\n%d %d\n1\n" % (w, h) + wrap(tokens)).encode())


def p3_bars():
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
            (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    w, h = 16, 6
    tokens = []
    for y in range(h):
        for x in range(w):
            tokens += [str(v) for v in bars[x // 2]]
    write("plain-bars.ppm", ("P3\n# colour bars\n%d %d\n255\n" % (w, h) + wrap(tokens)).encode())


if __name__ == "__main__":
    p1_letters()
    p2_steps()
    p2_bilevel()
    p3_bars()
    p4_checker()
    p5_rings()
    p5_deep()
    p6_colours()
    p6_deep()
