#!/usr/bin/env python3
"""Where the program's window is inside a screenshot (PPM), and whether its
Install button sits on its bottom row: prints "x0 y0 x1 y1 install".

The window's client area is the box of its fill colour; the disabled Install
button (faded accent) must appear within 70 pixels of that box's bottom."""
import sys

from screenshot import read_ppm

FILL = (13, 13, 18)
INSTALL = (109, 79, 139)

width, height, pixel = read_ppm(sys.argv[1])
x0 = y0 = 10**9
x1 = y1 = -1
buttons = []
for y in range(height):
    for x in range(width):
        p = pixel(x, y)
        if p == FILL:
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
        elif p == INSTALL:
            buttons.append(y)
near_bottom = any(y1 - 70 <= y <= y1 for y in buttons)
print(x0, y0, x1, y1, "install" if near_bottom else "no-install")
