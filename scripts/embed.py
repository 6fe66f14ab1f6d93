#!/usr/bin/env python3
"""Writes a C++ source file that holds the bytes of one file as an array."""
import sys

symbol, source, target = sys.argv[1:4]
data = open(source, "rb").read()
lines = []
for i in range(0, len(data), 24):
    lines.append(",".join(str(b) for b in data[i:i + 24]))
body = ",\n".join(lines) if data else "0"
with open(target, "w") as out:
    out.write("#include <cstddef>\n")
    out.write(f"extern const unsigned char {symbol}[];\n")
    out.write(f"extern const std::size_t {symbol}_size;\n")
    out.write(f"alignas(16) const unsigned char {symbol}[] = {{\n{body}\n}};\n")
    out.write(f"const std::size_t {symbol}_size = {len(data)};\n")
