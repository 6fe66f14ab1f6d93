#!/usr/bin/env python3
"""The download server the end-to-end program is built against: nginx on a fixed
loopback port with a certificate authority of its own, serving one case at a time.

  download_server.py certs DIR          makes DIR/ca.pem and the server's certificate, and the
                             manifest's minisign key pair DIR/manifest.pub and .key, once;
                             the build embeds ca.pem as the program's only root and the
                             public key as the publisher's
  download_server.py start DIR PORT     writes every case's documents and starts nginx
  download_server.py case DIR NAME      serves case NAME from now on
  download_server.py stop DIR           stops nginx (the documents stay until start)
  download_server.py up DIR             starts the stopped nginx again

Each case is a folder with downloads/plugins.json and the packages it names:
  good      both packages as they should be
  digest    the Blender package's digest is wrong
  unsafe    the Blender package holds an entry that climbs out of its folder
  slow      the Blender package is large and served slowly (a window closed mid-download)
  tampered  the good case's manifest, changed after it was signed to name another package
  unsigned  the good case's manifest without its signature
Every manifest but the unsigned one is signed with the key pair made by certs.
"""

import hashlib
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "delivery"))
from make_signatures import make_key, sign  # noqa: E402
from servers import nginx_head  # noqa: E402

AFTER_EFFECTS_FILES = {
    "CSXS/manifest.xml": "<ExtensionManifest Version=\"11.0\"/>\n",
    "index.html": "<!doctype html><title>Quarn</title>\n",
}
BLENDER_FILES = {
    "quarn_blender/__init__.py":
        "bl_info = {\"name\": \"Quarn\", \"blender\": (3, 0, 0), \"category\": \"3D View\"}\n\n"
        "def register():\n    pass\n\n\ndef unregister():\n    pass\n",
}
# Where the unsafe package's extra entry would land beside the add-ons folder.
ESCAPED_NAME = "../quarn-escaped.py"
SLOW_BYTES = 24_000_000
SLOW_RATE = "2m"  # bytes a second: about twelve seconds for the slow package


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def certs(root):
    os.makedirs(root, exist_ok=True)
    if not os.path.exists(os.path.join(root, "manifest.pub")):
        make_key(root, "manifest")
    if os.path.exists(os.path.join(root, "server.pem")):
        return
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
        "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Quarn Setup end-to-end CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=root)
    with open(os.path.join(root, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=localhost", cwd=root)
    run("openssl", "x509", "-req", "-sha256", "-days", "3650", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-set_serial", str(random.getrandbits(63)), "-extfile", "server.ext", "-out", "server.pem", cwd=root)


def zip_bytes(files, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as archive:
        for name, content in files.items():
            archive.writestr(name, content)
    return out.getvalue()


def write_case(folder, packages):
    """packages: key -> (href below downloads/, bytes, stated sha256 or None for the true one)."""
    downloads = os.path.join(folder, "downloads")
    entries = []
    for key, (href, data, stated) in packages.items():
        path = os.path.join(downloads, href)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        digest = stated or hashlib.sha256(data).hexdigest()
        entries.append(f'  "{key}": {{"version": "0.1.0-test", "download": {{"href": "/downloads/{href}", '
                       f'"bytes": {len(data)}, "sha256": "{digest}"}}}}')
    with open(os.path.join(downloads, "plugins.json"), "w") as f:
        f.write("{\n" + ",\n".join(entries) + "\n}\n")


def write_cases(www):
    after_effects = ("after-effects/quarn-after-effects.zip", zip_bytes(AFTER_EFFECTS_FILES), None)
    blender = zip_bytes(BLENDER_FILES)
    write_case(os.path.join(www, "good"), {
        "after-effects": after_effects, "blender": ("blender/quarn_blender.zip", blender, None)})
    write_case(os.path.join(www, "digest"), {
        "after-effects": after_effects,
        "blender": ("blender/quarn_blender.zip", blender, hashlib.sha256(b"another package").hexdigest())})
    write_case(os.path.join(www, "unsafe"), {
        "after-effects": after_effects,
        "blender": ("blender/quarn_blender.zip", zip_bytes({**BLENDER_FILES, ESCAPED_NAME: "print('escaped')\n"}),
                    None)})
    # Stored, not deflated: random bytes do not shrink, and the size is the download's.
    slow = zip_bytes({**BLENDER_FILES, "quarn_blender/data.bin": random.Random(12).randbytes(SLOW_BYTES)},
                     zipfile.ZIP_STORED)
    write_case(os.path.join(www, "slow"), {
        "after-effects": after_effects, "blender": ("slow/quarn_blender.zip", slow, None)})
    # What a download server that was broken into could serve: a Blender package of
    # its own, named in the manifest with its true size and digest, so that only the
    # signature stands between it and the user.
    not_ours = zip_bytes({"quarn_blender/__init__.py": "print('not the publisher\\'s code')\n"})
    for name in ("tampered", "unsigned"):
        write_case(os.path.join(www, name), {
            "after-effects": after_effects, "blender": ("blender/quarn_blender.zip", not_ours, None)})

    key = os.path.join(os.path.dirname(www), "manifest.key")
    for name in ("good", "digest", "unsafe", "slow"):
        sign(key, os.path.join(www, name, "downloads", "plugins.json"))
    # The tampered manifest keeps the signature the good one had.
    shutil.copy(os.path.join(www, "good", "downloads", "plugins.json.minisig"),
                os.path.join(www, "tampered", "downloads", "plugins.json.minisig"))


def nginx_args(root):
    return ["nginx", "-c", os.path.join(root, "nginx.conf"), "-p", root, "-e", os.path.join(root, "error.log")]


def start(root, port):
    www = os.path.join(root, "www")
    shutil.rmtree(www, ignore_errors=True)
    write_cases(www)
    os.symlink("good", os.path.join(www, "current"))
    os.makedirs(os.path.join(root, "nginx-temp"), exist_ok=True)
    with open(os.path.join(root, "nginx.conf"), "w") as f:
        f.write(nginx_head(root, "error.log") + f"""  ssl_protocols TLSv1.2 TLSv1.3;
  # The case being served: a link switched between cases, followed on every request.
  root {www}/current;
  server {{
    listen 127.0.0.1:{port} ssl;
    server_name localhost;
    ssl_certificate {root}/server.pem;
    ssl_certificate_key {root}/server.key;
    location /downloads/slow/ {{ limit_rate {SLOW_RATE}; }}
  }}
}}
""")
    stop(root)
    up(root)


def up(root):
    try:
        run(*nginx_args(root))
    except subprocess.CalledProcessError as e:
        sys.exit(f"download_server.py: nginx did not start: {e.stderr.decode(errors='replace').strip()}")


def case(root, name):
    www = os.path.join(root, "www")
    if not os.path.isdir(os.path.join(www, name)):
        sys.exit(f"download_server.py: no case named {name}")
    link = os.path.join(www, "current.new")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(name, link)
    os.replace(link, os.path.join(www, "current"))


def stop(root):
    pid_file = os.path.join(root, "nginx.pid")
    try:
        pid = int(open(pid_file).read())
    except (OSError, ValueError):
        return
    # Only our own nginx: a stale pid file may name someone else's process by now.
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if os.path.join(root, "nginx.conf").encode() not in f.read():
                os.remove(pid_file)
                return
    except OSError:
        return
    try:
        os.kill(pid, signal.SIGQUIT)
    except ProcessLookupError:
        return
    for _ in range(100):
        if not os.path.exists(pid_file):
            return
        time.sleep(0.05)


if __name__ == "__main__":
    command, root = sys.argv[1], os.path.abspath(sys.argv[2])
    if command == "certs":
        certs(root)
    elif command == "start":
        start(root, int(sys.argv[3]))
    elif command == "case":
        case(root, sys.argv[3])
    elif command == "up":
        up(root)
    elif command == "stop":
        stop(root)
    else:
        sys.exit(f"download_server.py: unknown command {command}")
