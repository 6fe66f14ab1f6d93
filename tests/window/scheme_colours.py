#!/usr/bin/env python3
"""Checks that a high-contrast screenshot holds the scheme's colours alone.

Usage: scheme_colours.py SCREENSHOT.ppm LEFT,TOP,RIGHT,BOTTOM R,G,B [R,G,B ...]
Every pixel outside the rectangle (the logo on its plate) must be one of the
colours, or a blend of two of them (a glyph's or a line's smoothed edge) or of
three (where two smoothed lines meet, as the focus ring at a card's corner).
Prints the pixels that are not, at most ten, and exits 1 when there are any.
"""
import sys

from screenshot import read_ppm_bytes

TOLERANCE = 3.0  # the renderer's rounding along a blend


def distance_to_blend(c, a, b):
    """How far colour c lies from the straight blend between a and b."""
    ab = [y - x for x, y in zip(a, b)]
    ac = [y - x for x, y in zip(a, c)]
    length = sum(v * v for v in ab)
    t = 0.0 if length == 0 else max(0.0, min(1.0, sum(u * v for u, v in zip(ab, ac)) / length))
    return sum((x + t * v - y) ** 2 for x, v, y in zip(a, ab, c)) ** 0.5


def distance_to_mix(c, a, b, d):
    """How far colour c lies from every mix of a, b and d."""
    ab = [y - x for x, y in zip(a, b)]
    ad = [y - x for x, y in zip(a, d)]
    ac = [y - x for x, y in zip(a, c)]
    dot = lambda u, v: sum(p * q for p, q in zip(u, v))
    # c's projection on the triangle's plane, as a + s*ab + t*ad.
    uu, uv, vv, wu, wv = dot(ab, ab), dot(ab, ad), dot(ad, ad), dot(ac, ab), dot(ac, ad)
    det = uu * vv - uv * uv
    if det > 0:
        s = (vv * wu - uv * wv) / det
        t = (uu * wv - uv * wu) / det
        if s >= 0 and t >= 0 and s + t <= 1:
            return sum((x + s * u + t * v - y) ** 2 for x, u, v, y in zip(a, ab, ad, c)) ** 0.5
    return min(distance_to_blend(c, a, b), distance_to_blend(c, b, d), distance_to_blend(c, a, d))


def main():
    path, excluded = sys.argv[1], [int(v) for v in sys.argv[2].split(",")]
    scheme = [tuple(int(v) for v in arg.split(",")) for arg in sys.argv[3:]]
    threes = [(a, b, d) for i, a in enumerate(scheme) for j, b in enumerate(scheme[i:], i) for d in scheme[j:]]
    width, height, data = read_ppm_bytes(path)
    verdict = {}
    strays = []
    for y in range(height):
        for x in range(width):
            if excluded[0] <= x < excluded[2] and excluded[1] <= y < excluded[3]:
                continue
            at = (y * width + x) * 3
            colour = tuple(data[at:at + 3])
            if colour not in verdict:
                verdict[colour] = any(distance_to_mix(colour, a, b, d) <= TOLERANCE for a, b, d in threes)
            if not verdict[colour]:
                strays.append((x, y, colour))
    for x, y, colour in strays[:10]:
        print(f"{x},{y}: {colour} is none of the scheme's colours nor a blend of them")
    print(f"pixels={width * height} strays={len(strays)} colours={len(verdict)}")
    return 1 if strays else 0


if __name__ == "__main__":
    sys.exit(main())
