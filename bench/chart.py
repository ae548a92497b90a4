#!/usr/bin/env python3
"""Draws the bench's JSON output as an SVG bar chart: for each image, ktpnm beside the peers, the
copy limit and the image's own limit (the interface limit of a raw file, the scan floor of a plain
one, at its best placement), in MB/s of input file on a logarithmic scale.

    bench/chart.py RESULTS.json CHART.svg
"""

import json
import math
import sys
from xml.sax.saxutils import escape

SUBJECTS = [  # key in the JSON, label, colour
    ("ktpnm", "ktpnm", "#1f77b4"),
    ("libnetpbm", "libnetpbm", "#ff7f0e"),
    ("stb_image", "stb_image", "#2ca02c"),
    ("copy", "copy limit", "#9e9e9e"),
    ("limit_best", "interface limit / scan floor", "#616161"),
]
LABEL_WIDTH = 290
PLOT_WIDTH = 560
BAR_HEIGHT = 9
GROUP_GAP = 10
TOP = 50
LOWEST, HIGHEST = 10.0, 100000.0  # MB/s at the ends of the axis


def x_of(mbps):
    span = math.log10(HIGHEST) - math.log10(LOWEST)
    clamped = min(max(mbps, LOWEST), HIGHEST)
    return LABEL_WIDTH + PLOT_WIDTH * (math.log10(clamped) - math.log10(LOWEST)) / span


def chart(results):
    images = results["images"]
    group = BAR_HEIGHT * len(SUBJECTS) + GROUP_GAP
    height = TOP + group * len(images) + 40
    width = LABEL_WIDTH + PLOT_WIDTH + 80
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="10" y="18" font-size="13">Decoding speed, MB/s of input file (log scale)</text>']
    for i, (_, label, colour) in enumerate(SUBJECTS):
        out.append(f'<rect x="{LABEL_WIDTH + 100 * i}" y="28" width="10" height="10" fill="{colour}"/>')
        out.append(f'<text x="{LABEL_WIDTH + 100 * i + 14}" y="37">{escape(label)}</text>')
    decade = LOWEST
    while decade <= HIGHEST:
        x = x_of(decade)
        out.append(f'<line x1="{x:.1f}" y1="{TOP - 4}" x2="{x:.1f}" y2="{height - 30}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{height - 16}" text-anchor="middle">{decade:g}</text>')
        decade *= 10
    for g, image in enumerate(images):
        y0 = TOP + g * group
        out.append(f'<text x="{LABEL_WIDTH - 8}" y="{y0 + group / 2:.1f}" text-anchor="end">'
                   f'{escape(image["name"])}</text>')
        for i, (key, _, colour) in enumerate(SUBJECTS):
            value = image.get(key)
            if not value:
                continue
            y = y0 + i * BAR_HEIGHT
            out.append(f'<rect x="{LABEL_WIDTH}" y="{y}" width="{x_of(value) - LABEL_WIDTH:.1f}" '
                       f'height="{BAR_HEIGHT - 1}" fill="{colour}"/>')
            out.append(f'<text x="{x_of(value) + 3:.1f}" y="{y + BAR_HEIGHT - 1}" font-size="8">{value:.0f}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as source:
        results = json.load(source)
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write(chart(results))


if __name__ == "__main__":
    main()
