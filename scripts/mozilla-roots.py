#!/usr/bin/env python3
"""Writes the trusted root certificates the program embeds: the Mozilla CA list as
Debian's ca-certificates package installs it, one PEM file a root, never the
build machine's generated bundle (which carries whatever CA was added or
deselected locally).

    mozilla-roots.py FOLDER OUTPUT
"""
import pathlib
import sys

BEGIN = b"-----BEGIN CERTIFICATE-----"
END = b"-----END CERTIFICATE-----"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    roots = sorted(folder.glob("*.crt"))
    if not roots:
        print(f"mozilla-roots: no certificates (*.crt) in {folder}; install Debian's ca-certificates",
              file=sys.stderr)
        return 1
    bundle = bytearray()
    for root in roots:
        pem = root.read_bytes().strip()
        if pem.count(BEGIN) != 1 or not pem.startswith(BEGIN) or not pem.endswith(END):
            print(f"mozilla-roots: {root} is not one PEM certificate", file=sys.stderr)
            return 1
        bundle += pem + b"\n"
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_bytes(bytes(bundle))
    return 0


if __name__ == "__main__":
    sys.exit(main())
