"""Screenshots as ImageMagick writes them for the window checks: binary PPM (P6), 8 bits."""


def read_ppm_bytes(path):
    """(width, height, data): data holds the rows' r, g, b bytes, top to bottom."""
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit binary PPM"
    return int(fields[1]), int(fields[2]), data[at + 1:]


def read_ppm(path):
    """(width, height, pixel) where pixel(x, y) is an (r, g, b) tuple."""
    width, height, pixels = read_ppm_bytes(path)
    return width, height, lambda x, y: tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])
