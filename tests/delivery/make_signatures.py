#!/usr/bin/env python3
"""Signed manifests for the signature tests, made by Debian's minisign itself.
Run on the host by a CTest fixture; the test servers and the end-to-end server
sign their manifests with the helpers below.

  make_signatures.py OUT   writes into OUT:
      publisher.pub, other.pub     two public key files (the secret keys are deleted)
      manifest.json                a manifest
      prehashed.minisig            publisher's signature of it, minisign's default ("ED")
      legacy.minisig               the same in the legacy form (-l, "Ed")
      other-key.minisig            the other key's signature of it
      another-file.minisig         publisher's signature of another.json
      another.json                 a different manifest
"""

import os
import shutil
import subprocess
import sys


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_key(folder, name):
    """A key pair without a password: folder/name.pub and folder/name.key. Returns the
    public key, the base64 line a build takes as QUARN_MANIFEST_PUBLIC_KEY."""
    public, secret = os.path.join(folder, f"{name}.pub"), os.path.join(folder, f"{name}.key")
    run("minisign", "-G", "-f", "-W", "-p", public, "-s", secret)
    return public_key(public)


def public_key(public_file):
    with open(public_file) as f:
        return f.read().splitlines()[1]


def sign(secret, path, signature=None, legacy=False):
    run("minisign", "-S", *(["-l"] if legacy else []), "-s", secret, "-m", path, "-x", signature or path + ".minisig")


def main(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    make_key(out, "publisher")
    make_key(out, "other")
    manifest = os.path.join(out, "manifest.json")
    with open(manifest, "w") as f:
        f.write('{"blender": {"version": "1.0", "download": {"href": "blender/quarn_blender.zip", "bytes": 12}}}\n')
    another = os.path.join(out, "another.json")
    with open(another, "w") as f:
        f.write('{"blender": {"version": "6.6.6", "download": {"href": "blender/not-ours.zip"}}}\n')
    publisher, other = os.path.join(out, "publisher.key"), os.path.join(out, "other.key")
    sign(publisher, manifest, os.path.join(out, "prehashed.minisig"))
    sign(publisher, manifest, os.path.join(out, "legacy.minisig"), legacy=True)
    sign(other, manifest, os.path.join(out, "other-key.minisig"))
    sign(publisher, another, os.path.join(out, "another-file.minisig"))
    os.remove(publisher)
    os.remove(other)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(os.path.abspath(sys.argv[1]))
