#!/usr/bin/env python3
"""Where the program's window is inside a screenshot (PPM), and whether its
Install button sits on its bottom row: prints "x0 y0 x1 y1 install".

The window's client area is the box of its fill colour; the disabled Install
button (faded accent) must appear within 70 pixels of that box's bottom."""
import sys

FILL = (13, 13, 18)
INSTALL = (109, 79, 139)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


width, height, pixels = read_ppm(sys.argv[1])
fill = bytes(FILL)
install = bytes(INSTALL)
x0 = y0 = 10**9
x1 = y1 = -1
buttons = []
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    for x in range(width):
        p = row[x * 3:x * 3 + 3]
        if p == fill:
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
        elif p == install:
            buttons.append(y)
near_bottom = any(y1 - 70 <= y <= y1 for y in buttons)
print(x0, y0, x1, y1, "install" if near_bottom else "no-install")
