#!/usr/bin/env python3
"""Archives for the unpacking tests that our own small writer cannot make:
deflated entries (Python's zipfile), an encrypted entry (zip -P) and other
compression methods (zip -Z bzip2, 7z LZMA). Run on the host by a CTest fixture.

  make_zips.py OUT   writes OUT/*.zip and, for deflated.zip, OUT/deflated/ with
                     the files it must unpack to
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def main(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rng = random.Random(3)
    text = "".join(f"line {i}: the quick brown fox\n" for i in range(4000)).encode()

    # Deflated, with files that span many 8 KiB chunks, and the expected result beside it.
    expected = os.path.join(out, "deflated")
    files = {
        "readme.txt": b"Quarn test package\n",
        "data/random.bin": rng.randbytes(70_000),
        "data/text/long.txt": text,
        "data/empty.txt": b"",
    }
    with zipfile.ZipFile(os.path.join(out, "deflated.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("data/"), b"")
        for name, content in files.items():
            z.writestr(name, content)
            path = os.path.join(expected, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)

    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "secret.txt"), "wb") as f:
            f.write(text)
        with open(os.path.join(work, "plain.txt"), "wb") as f:
            f.write(b"not secret\n")
        with open(os.path.join(work, "big.txt"), "wb") as f:
            f.write(text)

        # Index 0 encrypted, index 1 plain.
        run("zip", "-q", "-P", "secret", "encrypted.zip", "secret.txt", cwd=work)
        run("zip", "-q", "encrypted.zip", "plain.txt", cwd=work)
        # Index 0 stored, index 1 bzip2.
        run("zip", "-q", "-0", "bzip2.zip", "plain.txt", cwd=work)
        run("zip", "-q", "-Z", "bzip2", "bzip2.zip", "big.txt", cwd=work)
        # Index 0 LZMA.
        run("7z", "a", "-tzip", "-mm=LZMA", "lzma.zip", "big.txt", cwd=work)

        for name, index, method in (("encrypted.zip", 0, None), ("bzip2.zip", 1, zipfile.ZIP_BZIP2),
                                    ("lzma.zip", 0, zipfile.ZIP_LZMA)):
            with zipfile.ZipFile(os.path.join(work, name)) as z:
                info = z.infolist()[index]
                if method is None and not info.flag_bits & 1:
                    raise SystemExit(f"{name}: entry {index} is not encrypted")
                if method is not None and info.compress_type != method:
                    raise SystemExit(f"{name}: entry {index} has method {info.compress_type}")
            shutil.copy(os.path.join(work, name), out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(sys.argv[1])
