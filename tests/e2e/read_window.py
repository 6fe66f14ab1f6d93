#!/usr/bin/env python3
"""The program's window read back from a screenshot of the whole screen (PPM).

  read_window.py origin SHOT   prints "x0 y0", the window's client area's top left
                               corner, once the window shows an Install button on
                               its bottom row (enabled or not); exits 1 before that
  read_window.py log SHOT      prints one letter for each row of text in the log
                               box of a finished run, top to bottom, by its colour:
      A step heading (accent)        S OK line or "Done." (success)
      W ! line or the problem summary (warning)      F X line (failure)
      M detail line or "Still to do by hand" (muted)  T manual step (text)
                               A line that wraps gives a letter for each of its rows.
  read_window.py badge SHOT Y  prints "installed" when the right half of the unticked card
                               whose middle is Y points below the client area's top
                               shows the badge of an installed part, else "not found"
The client area is the box of the window's fill colour.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from screenshot import read_ppm_bytes  # noqa: E402

FILL = (13, 13, 18)
OUTLINE = (42, 43, 54)
INSTALL = ((192, 132, 252), (109, 79, 139))  # enabled, disabled
INSTALLED_BADGE = (31, 56, 47)  # the success colour faintly over a card
COLOURS = {
    "A": (192, 132, 252),
    "S": (74, 222, 128),
    "W": (251, 191, 36),
    "F": (248, 113, 113),
    "M": (139, 143, 158),
    "T": (234, 234, 240),
}


def near(c, target, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(c, target))


def row_colours(data, width, y, x0, x1):
    """The distinct colours of row y from x0 up to x1."""
    row = data[(y * width + x0) * 3:(y * width + x1) * 3]
    return set(zip(row[0::3], row[1::3], row[2::3]))


def client_box(width, height, data):
    """The box of the window's fill colour: (x0, y0, x1, y1), or None."""
    fill = bytes(FILL)
    x0 = y0 = 10**9
    x1 = y1 = -1
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        first = row.find(fill)
        while first >= 0 and first % 3:
            first = row.find(fill, first + 1)
        if first < 0:
            continue
        last = row.rfind(fill)
        while last % 3:
            last = row.rfind(fill, 0, last + 2)
        x0, y0, x1, y1 = min(x0, first // 3), min(y0, y), max(x1, last // 3), y
    return (x0, y0, x1, y1) if x1 >= 0 else None


def origin(width, height, data):
    box = client_box(width, height, data)
    if not box:
        return 1
    x0, y0, x1, y1 = box
    # The Install button's fill, left in the bottom row.
    if not any(set(INSTALL) & row_colours(data, width, y, x0, min(x1, x0 + 200)) for y in range(max(y0, y1 - 70), y1)):
        return 1
    print(x0, y0)
    return 0


def log(width, height, data):
    box = client_box(width, height, data)
    if not box:
        sys.exit("read_window.py: no window in the screenshot")
    x0, y0, x1, y1 = box
    # The log box: the first and last outline rows down a column in the middle.
    middle = (x0 + x1) // 2
    rows = [y for y in range(y0, y1 + 1) if tuple(data[(y * width + middle) * 3:(y * width + middle) * 3 + 3]) == OUTLINE]
    if len(rows) < 2:
        sys.exit("read_window.py: no log box in the window")
    top, bottom = rows[0], rows[-1]
    # Clear of the box's rounded corners and of a scroll bar on the right.
    left, right = x0 + 30, min(x1 - 60, x0 + 620)
    # A line of text is a run of rows with ink, between rows of the bare fill. Its
    # colour is the palette colour its glyphs reach; a light text's anti-aliased
    # edges pass for muted, so muted counts only where no other colour appears.
    lines = []
    for y in range(top + 2, bottom - 1):
        colours = row_colours(data, width, y, left, right) - {FILL}
        if not colours:
            if lines and lines[-1] is not None:
                lines.append(None)
            continue
        if not lines or lines[-1] is None:
            lines.append(set())
        lines[-1] |= {letter for letter, colour in COLOURS.items() if any(near(c, colour) for c in colours)}
    letters = ""
    for found in filter(None, lines):
        strong = sorted(found - {"M"})
        letters += strong[0] if len(strong) == 1 else "M" if not strong else "?"
    print(letters)
    return 0


def badge(width, height, data, y):
    box = client_box(width, height, data)
    if not box:
        sys.exit("read_window.py: no window in the screenshot")
    x0, y0, x1, _ = box
    # The badge's fill, right of the card's name and description: the small text
    # on it never reaches its full colour.
    row = y0 + int(y)
    filled = sum(
        1
        for dy in range(-8, 9)
        for c in row_pixels(data, width, row + dy, (x0 + x1) // 2, x1)
        if near(c, INSTALLED_BADGE, 4)
    )
    print("installed" if filled >= 50 else "not found")
    return 0


def row_pixels(data, width, y, x0, x1):
    row = data[(y * width + x0) * 3:(y * width + x1) * 3]
    return zip(row[0::3], row[1::3], row[2::3])


if __name__ == "__main__":
    command, shot = sys.argv[1], sys.argv[2]
    sys.exit({"origin": origin, "log": log, "badge": badge}[command](*read_ppm_bytes(shot), *sys.argv[3:]))
