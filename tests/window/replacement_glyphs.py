#!/usr/bin/env python3
"""Counts the replacement glyphs (U+FFFD) drawn in the showcase's log lines.

Usage: replacement_glyphs.py SCREENSHOT.ppm
The showcase logs its lines in every script as X lines, then one ! line and one
X line that hold nothing but U+FFFD. The ! line's glyph is the pattern; it is
looked for along every X line. Prints "lines=N control=D best=D" and exits 1
when any line of a script holds the pattern, or the X control line does not.
"""
import sys

from screenshot import read_ppm

WARNING = (251, 191, 36)
FAILURE = (248, 113, 113)


def near(c, target, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(c, target))


def bands(width, height, pixel, colour):
    """Row ranges whose pixels reach the colour at full strength, in order."""
    rows = [y for y in range(height) if any(near(pixel(x, y), colour) for x in range(width))]
    found = []
    for y in rows:
        if found and y <= found[-1][1] + 2:
            found[-1][1] = y
        else:
            found.append([y, y])
    return [(a - 2, b + 2) for a, b in found]


def clusters(xs):
    groups = []
    for x in sorted(xs):
        if groups and x <= groups[-1][1] + 3:
            groups[-1][1] = x
        else:
            groups.append([x, x])
    return groups


def main():
    width, height, pixel = read_ppm(sys.argv[1])
    red = lambda x, y: pixel(x, y)[0]
    warn = bands(width, height, pixel, WARNING)[0]
    xs = [x for x in range(width) for y in range(warn[0], warn[1] + 1) if near(pixel(x, y), WARNING)]
    glyph = clusters(xs)[1]  # after the marker
    left, right = glyph[0] - 1, glyph[1] + 1
    pattern = [[red(x, y) for x in range(left, right + 1)] for y in range(warn[0], warn[1] + 1)]
    ph, pw = len(pattern), len(pattern[0])

    def best_match(band):
        best = None
        for top in range(max(band[0] - ph // 2, 0), min(band[1] - ph // 2, height - ph) + 1):
            for x0 in range(0, width - pw):
                total = 0
                for dy in range(ph):
                    row = pattern[dy]
                    for dx in range(0, pw, 1):
                        total += abs(red(x0 + dx, top + dy) - row[dx])
                        if best is not None and total >= best:
                            break
                    if best is not None and total >= best:
                        break
                if best is None or total < best:
                    best = total
        return best / (ph * pw)

    failures = [b for b in bands(width, height, pixel, FAILURE)]
    script_lines = [b for b in failures if b[1] < warn[0]]
    control = [b for b in failures if b[0] > warn[1]][0]
    control_score = best_match(control)
    scores = [best_match(b) for b in script_lines]
    print("lines=%d control=%.1f best=%.1f" % (len(script_lines), control_score, min(scores)))
    # A drawn pattern differs by a few levels; any other glyph by tens.
    ok = control_score < 4 and min(scores) > 12 and len(script_lines) >= 9
    sys.exit(0 if ok else 1)


main()
