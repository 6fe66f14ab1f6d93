#!/usr/bin/env python3
"""HTTPS servers for the delivery tests, run on the host by CTest fixtures so that
the test program can reach them natively and under Wine alike.

  servers.py start INFO   makes a CA and certificates, starts nginx, two tinyproxy
                          proxies and our own misbehaving server and proxies on free
                          loopback ports, and writes their ports and file paths to
                          INFO (key=value lines)
  servers.py stop INFO    stops them all and removes their temporary folder
  servers.py serve ...    (internal) the misbehaving server and proxies themselves

Everything lives in one temporary folder: certificates, the document root, nginx's
prefix, temp folders, pid and logs. nginx and tinyproxy run as the current user.
The proxies' logs (proxy-a.log, proxy-b.log, odd-proxy.log) are read by the tests.
"""

import base64
import getpass
import grp
import hashlib
import os
import random
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

from make_signatures import make_key, sign

MAX_BODY = 536_870_912
BIG_BYTES = 20_000_000
# What /flaky/ serves: a package, and the one it is replaced by in the "changed" case.
FLAKY_BYTES = 1_000_000


def flaky_package(changed=False):
    return random.Random(12 if changed else 11).randbytes(FLAKY_BYTES)
# Kills everything if the stop fixture never runs (an interrupted ctest).
LIFETIME_SECONDS = 3 * 3600


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(root):
    ext = os.path.join(root, "server.ext")

    def ca(name, subject):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "7",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-subj", f"/CN={subject}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=root)

    def server(name, host, issuer):
        with open(ext, "w") as f:
            f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", "-subj", f"/CN={host}", cwd=root)
        run("openssl", "x509", "-req", "-sha256", "-days", "7", "-in", f"{name}.csr", "-CA", f"{issuer}.pem",
            "-CAkey", f"{issuer}.key", "-set_serial", str(random.getrandbits(63)), "-extfile", ext,
            "-out", f"{name}.pem", cwd=root)

    ca("ca", "Quarn Delivery Test CA")
    ca("other-ca", "Some Other CA")
    server("localhost", "localhost", "ca")
    server("wrong-host", "not-localhost.test", "ca")
    # What a proxy that inspects secure connections shows instead: its own root.
    server("intercept", "localhost", "other-ca")


def make_documents(www):
    downloads = os.path.join(www, "downloads")
    os.makedirs(os.path.join(downloads, "blender"))
    with open(os.path.join(www, "ok.txt"), "wb") as f:
        f.write(b"hello from nginx\n")
    sample = random.Random(5).randbytes(300_000)
    with open(os.path.join(downloads, "sample.bin"), "wb") as f:
        f.write(sample)
    # The same size with one byte changed.
    changed = bytearray(sample)
    changed[len(changed) // 2] ^= 0x01
    with open(os.path.join(downloads, "sample-changed.bin"), "wb") as f:
        f.write(changed)
    open(os.path.join(downloads, "empty.bin"), "wb").close()
    os.makedirs(os.path.join(www, "broken"))
    with open(os.path.join(www, "broken", "plugins.json"), "w") as f:
        f.write('{"blender": {"download": {"href": "a.zip", "bytes": "12"}}}')
    # Downloads long enough to report progress (served slowly under /slow/).
    with open(os.path.join(downloads, "big.bin"), "wb") as f:
        f.truncate(BIG_BYTES)
    # One byte past the cap, sparse: costs no disk.
    with open(os.path.join(downloads, "huge.bin"), "wb") as f:
        f.truncate(MAX_BODY + 1)
    with open(os.path.join(downloads, "plugins.json"), "w") as f:
        f.write('{\n  "blender": {"version": "1.2.3", "download": {"href": "/downloads/sample.bin",\n'
                f'    "bytes": {len(sample)}, "sha256": "{hashlib.sha256(sample).hexdigest()}"}}}},\n'
                '  "after-effects": {"download": {"href": "empty.bin"}}\n}\n')
    return {"big_bytes": str(BIG_BYTES), "sample_bytes": str(len(sample)),
            "sample_sha256": hashlib.sha256(sample).hexdigest(), "changed_sha256": hashlib.sha256(changed).hexdigest()}


def sign_documents(root):
    """The download manifest signed with a key made here (its public half goes into
    the info file); /unsigned/ serves it without a signature and /tampered/ with one
    changed after signing."""
    www = os.path.join(root, "www")
    key = make_key(root, "manifest")
    manifest = os.path.join(www, "downloads", "plugins.json")
    sign(os.path.join(root, "manifest.key"), manifest)
    for case in ("unsigned", "tampered"):
        os.makedirs(os.path.join(www, case))
        shutil.copy(manifest, os.path.join(www, case, "plugins.json"))
    shutil.copy(manifest + ".minisig", os.path.join(www, "tampered", "plugins.json.minisig"))
    with open(os.path.join(www, "tampered", "plugins.json"), "r+") as f:
        text = f.read().replace("/downloads/sample.bin", "/downloads/sample-changed.bin")
        f.seek(0)
        f.write(text)
    return {"manifest_public_key": key}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_head(root, error_log):
    """The start of an nginx.conf for a server living in `root`: the user, one worker,
    pid and logs there, temp folders in root/nginx-temp, and the http block opened;
    the caller adds its own settings and servers and closes the block."""
    user = ""
    if os.geteuid() == 0:
        # As root, nginx would hand its workers to "nobody", who cannot read our folder.
        user = f"user {getpass.getuser()} {grp.getgrgid(os.getgid()).gr_name};"
    temp = os.path.join(root, "nginx-temp")
    return f"""{user}
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/{error_log} warn;
events {{ worker_connections 64; }}
http {{
  # Tests read it to see what was asked for; written line by line.
  access_log {root}/access.log;
  default_type application/octet-stream;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
"""


def nginx_config(root, https, http, wrong):
    redirects = ["location = /redirect/once { return 302 /ok.txt; }",
                 "location = /redirect/loop { return 302 /redirect/loop; }",
                 f"location = /redirect/to-http {{ return 302 http://localhost:{http}/ok.txt; }}"]
    for count in (5, 6):
        for hop in range(1, count + 1):
            target = "/ok.txt" if hop == count else f"/redirect/{count}-{hop + 1}"
            redirects.append(f"location = /redirect/{count}-{hop} {{ return 302 {target}; }}")
    return nginx_head(root, "nginx-error.log") + f"""  absolute_redirect off;
  gzip off;
  keepalive_timeout 5;
  ssl_protocols TLSv1.2 TLSv1.3;
  root {root}/www;
  server {{
    listen 127.0.0.1:{https} ssl;
    server_name localhost;
    ssl_certificate {root}/localhost.pem;
    ssl_certificate_key {root}/localhost.key;
    {chr(10).join("    " + r for r in redirects)}
    # About a second for big.bin: long enough for progress reports, short for a test.
    location /slow/ {{ alias {root}/www/downloads/; limit_rate 20m; }}
  }}
  server {{
    listen 127.0.0.1:{wrong} ssl;
    ssl_certificate {root}/wrong-host.pem;
    ssl_certificate_key {root}/wrong-host.key;
  }}
  # Plain http: where the refused redirect would have led.
  server {{ listen 127.0.0.1:{http}; }}
}}
"""


def start_nginx(root):
    os.makedirs(os.path.join(root, "nginx-temp"), exist_ok=True)
    conf = os.path.join(root, "nginx.conf")
    for _ in range(10):
        ports = {"https_port": free_port(), "http_port": free_port(), "wrong_host_port": free_port()}
        if len(set(ports.values())) < 3:
            continue
        with open(conf, "w") as f:
            f.write(nginx_config(root, ports["https_port"], ports["http_port"], ports["wrong_host_port"]))
        result = subprocess.run(["nginx", "-p", root, "-c", conf, "-e", os.path.join(root, "nginx-error.log")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode == 0:
            return {k: str(v) for k, v in ports.items()}
        if b"in use" not in result.stderr:
            raise SystemExit("nginx did not start: " + result.stderr.decode(errors="replace"))
    raise SystemExit("nginx found no free ports")


def start_tinyproxy(root, name):
    log = os.path.join(root, f"{name}.log")
    pidfile = os.path.join(root, f"{name}.pid")
    conf = os.path.join(root, f"{name}.conf")
    for _ in range(10):
        port = free_port()
        with open(conf, "w") as f:
            f.write(f'Port {port}\nListen 127.0.0.1\nTimeout 60\nMaxClients 32\nAllow 127.0.0.1\n'
                    f'LogLevel Connect\nLogFile "{log}"\nPidFile "{pidfile}"\n')
        result = subprocess.run(["tinyproxy", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # tinyproxy forks into the background; its log says whether it could listen.
        deadline = time.monotonic() + 10
        while result.returncode == 0 and time.monotonic() < deadline:
            text = open(log).read() if os.path.exists(log) else ""
            if "Could not create listening sockets" in text or "Address already in use" in text:
                break
            if os.path.exists(pidfile):
                return str(port)
            time.sleep(0.05)
        kill_from_pidfile(pidfile)
    raise SystemExit(f"tinyproxy {name} did not start")


def write_proxy_script(www, https_port, proxy_port):
    # nginx through proxy A, every other server direct.
    with open(os.path.join(www, "proxy.pac"), "w") as f:
        f.write('function FindProxyForURL(url, host) {\n'
                f'  if (url.indexOf(":{https_port}/") >= 0) return "PROXY 127.0.0.1:{proxy_port}; DIRECT";\n'
                '  return "DIRECT";\n}\n')


def read_info(path):
    info = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            info[key] = value
    return info


def start(info_path):
    if os.path.exists(info_path):
        stop(info_path)
    root = tempfile.mkdtemp(prefix="quarn-delivery-")
    info = {"root": root, "ca": os.path.join(root, "ca.pem"), "other_ca": os.path.join(root, "other-ca.pem"),
            "www": os.path.join(root, "www"), "access_log": os.path.join(root, "access.log")}
    make_certificates(root)
    info.update(make_documents(os.path.join(root, "www")))
    info.update(sign_documents(root))
    info.update(start_nginx(root))
    for name in ("proxy-a", "proxy-b"):
        info[name.replace("-", "_") + "_port"] = start_tinyproxy(root, name)
        info[name.replace("-", "_") + "_log"] = os.path.join(root, f"{name}.log")
    write_proxy_script(os.path.join(root, "www"), info["https_port"], info["proxy_a_port"])
    info["odd_proxy_log"] = os.path.join(root, "odd-proxy.log")

    ready = os.path.join(root, "odd-server.ports")
    log = open(os.path.join(root, "odd-server.log"), "wb")
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", root, ready, info["https_port"]],
                     stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    deadline = time.monotonic() + 20
    while not os.path.exists(ready):
        if time.monotonic() > deadline:
            raise SystemExit("the misbehaving server did not start")
        time.sleep(0.05)
    info.update(read_info(ready))

    info["odd_requests_log"] = os.path.join(root, "odd-requests.log")
    info["flaky_bytes"] = str(FLAKY_BYTES)
    info["flaky_sha256"] = hashlib.sha256(flaky_package()).hexdigest()
    info["flaky_changed_sha256"] = hashlib.sha256(flaky_package(changed=True)).hexdigest()

    with open(info_path + ".tmp", "w") as f:
        f.writelines(f"{k}={v}\n" for k, v in info.items())
    os.replace(info_path + ".tmp", info_path)
    print(f"delivery servers up: https {info['https_port']}, odd {info['odd_port']}, in {root}")


def kill_from_pidfile(path, sig=signal.SIGTERM):
    try:
        with open(path) as f:
            os.kill(int(f.read().strip()), sig)
    except (OSError, ValueError):
        pass


def stop(info_path):
    try:
        info = read_info(info_path)
    except OSError:
        return
    root = info.get("root", "")
    if root.startswith(tempfile.gettempdir()) and os.path.isdir(root):
        kill_from_pidfile(os.path.join(root, "odd-server.pid"))
        kill_from_pidfile(os.path.join(root, "proxy-a.pid"))
        kill_from_pidfile(os.path.join(root, "proxy-b.pid"))
        kill_from_pidfile(os.path.join(root, "nginx.pid"), signal.SIGQUIT)
        pidfile = os.path.join(root, "nginx.pid")
        deadline = time.monotonic() + 10
        while os.path.exists(pidfile) and time.monotonic() < deadline:
            time.sleep(0.05)
        shutil.rmtree(root, ignore_errors=True)
    os.remove(info_path)


# ---- the misbehaving server ----------------------------------------------------------

class Flaky:
    """Downloads that break on their first request, then answer ranges as asked
    (or not), keyed by the path's last part so that each test has its own."""

    ETAG = '"flaky-1"'
    CHANGED_ETAG = '"flaky-2"'
    LAST_MODIFIED = "Tue, 15 Dec 2026 10:00:00 GMT"

    def __init__(self):
        self.package = flaky_package()
        self.changed = flaky_package(changed=True)
        self.lock = threading.Lock()
        self.requests = {}

    def count(self, key):
        with self.lock:
            self.requests[key] = self.requests.get(key, 0) + 1
            return self.requests[key]

    @staticmethod
    def reset(tls):
        time.sleep(0.2)
        tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")

    def respond(self, tls, case, key, fields, wait_for_client):
        """Cases: resume (ETag), last-modified (no ETag), no-range (ranges ignored),
        changed (another file with another ETag after the break), no-validator,
        wrong-part (a 206 from the wrong byte), unsatisfiable (a 416 to the Range), stall (the first request stalls
        instead of breaking), always (every request breaks after 40 % of its part)."""
        n = self.count(key)
        body = self.changed if case == "changed" and n > 1 else self.package
        validators = []
        if case in ("resume", "no-range", "wrong-part", "unsatisfiable", "stall", "always"):
            validators.append(f"ETag: {self.ETAG}")
        elif case == "changed":
            validators.append(f"ETag: {self.CHANGED_ETAG if n > 1 else self.ETAG}")
        elif case == "last-modified":
            validators.append(f"Last-Modified: {self.LAST_MODIFIED}")
        current = self.CHANGED_ETAG if case == "changed" and n > 1 else (
            self.LAST_MODIFIED if case == "last-modified" else self.ETAG)

        start = 0
        asked = fields.get("range", "")
        if (asked.startswith("bytes=") and asked.endswith("-") and case not in ("no-range", "no-validator")
                and fields.get("if-range") == current):
            start = int(asked[len("bytes="):-1])
        if case == "wrong-part" and asked:
            start = max(0, int(asked[len("bytes="):-1]) - 1000)
        if case == "unsatisfiable" and asked:
            tls.sendall(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        part = body[start:]
        if start > 0 or (case == "wrong-part" and asked):
            status = "206 Partial Content"
            validators.append(f"Content-Range: bytes {start}-{len(body) - 1}/{len(body)}")
        else:
            status = "200 OK"
        head = "\r\n".join([f"HTTP/1.1 {status}", f"Content-Length: {len(part)}", *validators,
                             "Connection: close", "", ""]).encode("latin-1")
        if n == 1 or case == "always":
            cut = len(part) * 2 // 5
            tls.sendall(head + part[:cut])
            if case == "stall":
                wait_for_client()
            else:
                self.reset(tls)
            return
        tls.sendall(head + part)


FLAKY = None
REQUESTS_LOG = None


def note_request(path, fields):
    with FLAKY.lock:
        REQUESTS_LOG.write(f"{path} range={fields.get('range', '-')} if-range={fields.get('if-range', '-')}\n")
        REQUESTS_LOG.flush()


def respond(tls, path, head, nginx_port):
    def wait_for_client():
        # Holds the connection until the client gives up (or the fixture ends).
        tls.settimeout(300)
        try:
            while tls.recv(4096):
                pass
        except OSError:
            pass

    fields = {}
    for line in head.decode("latin-1").split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name:
            fields[name.strip().lower()] = value.strip()
    note_request(path, fields)
    parts = path.split("/")
    if len(parts) == 4 and parts[1] == "flaky":
        FLAKY.respond(tls, parts[2], parts[3], fields, wait_for_client)
    elif len(parts) == 3 and parts[1] == "busy":
        # Busy once, with a Retry-After; then the answer.
        if FLAKY.count(path) == 1:
            tls.sendall(b"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
                        b"Connection: close\r\n\r\n")
        else:
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n")
    elif len(parts) == 3 and parts[1] == "always-busy":
        tls.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    elif path == "/headers":
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(head) + head)
    elif path == "/short":
        # Announces 1000 bytes, sends 10 and closes.
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + b"x" * 10)
        tls.unwrap()
    elif path == "/drop":
        # Resets the connection in the middle of the body.
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + b"x" * 5000)
        time.sleep(0.2)
        tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    elif path == "/stall-body":
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + b"x" * 10)
        wait_for_client()
    elif path == "/redirect/to-nginx":
        # To another server: a proxy decision of its own.
        location = f"https://localhost:{nginx_port}/ok.txt"
        tls.sendall(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                    % location.encode())
    elif path == "/stall-head":
        wait_for_client()
    elif path == "/ok.txt":
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n")
    else:
        tls.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


# ---- our own proxies: one that asks for the user's sign-in, one that inspects TLS ----

def read_request_head(stream):
    lines = []
    while True:
        line = stream.readline(65536)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


def ntlm_challenge():
    """An NTLM CHALLENGE message (MS-NLMP 2.2.1.2) with a fixed server challenge."""
    target = "QUARNTEST".encode("utf-16-le")
    info = (b"\x02\x00" + len(target).to_bytes(2, "little") + target) + b"\x00\x00\x00\x00"
    flags = 0x00000001 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
    offset = 56
    head = (b"NTLMSSP\x00" + (2).to_bytes(4, "little")
            + len(target).to_bytes(2, "little") * 2 + offset.to_bytes(4, "little")
            + flags.to_bytes(4, "little") + b"\x01\x23\x45\x67\x89\xab\xcd\xef" + b"\x00" * 8
            + len(info).to_bytes(2, "little") * 2 + (offset + len(target)).to_bytes(4, "little")
            + b"\x06\x01\xb1\x1d\x00\x00\x00\x0f")
    return head + target + info


def ntlm_field(message, at, unicode):
    length = int.from_bytes(message[at:at + 2], "little")
    offset = int.from_bytes(message[at + 4:at + 8], "little")
    raw = message[offset:offset + length]
    return raw.decode("utf-16-le" if unicode else "latin-1", errors="replace")


def relay(a, b):
    def pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    other = threading.Thread(target=pump, args=(b, a), daemon=True)
    other.start()
    pump(a, b)
    other.join(30)


def serve_proxy(root, kind, log):
    """kind "sign-in": CONNECT needs NTLM, as many company proxies ask; the user named
    in the AUTHENTICATE message is logged and let through (its proof is not checked).
    kind "inspect": CONNECT is answered, then TLS is ended here with a certificate of
    another root, as proxies that inspect secure connections do."""
    inspect = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    inspect.load_cert_chain(os.path.join(root, "intercept.pem"), os.path.join(root, "intercept.key"))
    lock = threading.Lock()

    def note(text):
        with lock:
            log.write(f"{kind} {text}\n")
            log.flush()

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            self.request.settimeout(30)
            try:
                self.serve_connection()
            except OSError:
                pass

        def answer(self, status, headers=()):
            lines = [f"HTTP/1.1 {status}", "Content-Length: 0", *headers, "", ""]
            self.wfile.write("\r\n".join(lines).encode("latin-1"))
            self.wfile.flush()

        def serve_connection(self):
            while True:
                head = read_request_head(self.rfile)
                if not head:
                    return
                method, target = (head[0].split(" ") + ["", ""])[:2]
                fields = {}
                for line in head[1:]:
                    name, _, value = line.partition(":")
                    fields[name.strip().lower()] = value.strip()
                if method != "CONNECT":
                    note(f"refused {method} {target}")
                    self.answer("405 Method Not Allowed")
                    return
                if kind == "inspect":
                    note(f"CONNECT {target}")
                    self.answer("200 Connection established")
                    tls = inspect.wrap_socket(self.request, server_side=True)
                    tls.recv(1)
                    return
                scheme, _, token = fields.get("proxy-authorization", "").partition(" ")
                if not scheme:
                    note(f"CONNECT {target} without credentials")
                    self.answer("407 Proxy Authentication Required",
                                ["Proxy-Authenticate: NTLM"])
                    continue
                message = b""
                if scheme.lower() in ("ntlm", "negotiate"):
                    try:
                        message = base64.b64decode(token)
                    except ValueError:
                        pass
                if not message.startswith(b"NTLMSSP\x00"):
                    note(f"CONNECT {target} with {scheme} credentials")
                    self.answer("407 Proxy Authentication Required", ["Proxy-Authenticate: NTLM"])
                    continue
                step = int.from_bytes(message[8:12], "little")
                if step == 1:
                    note(f"CONNECT {target} with {scheme} NEGOTIATE")
                    challenge = base64.b64encode(ntlm_challenge()).decode()
                    self.answer("407 Proxy Authentication Required", [f"Proxy-Authenticate: {scheme} {challenge}"])
                    continue
                if step == 3:
                    unicode = int.from_bytes(message[60:64], "little") & 1
                    user = ntlm_field(message, 36, unicode)
                    note(f"CONNECT {target} with {scheme} AUTHENTICATE user={user}")
                    host, _, port = target.rpartition(":")
                    upstream = socket.create_connection((host, int(port)), timeout=30)
                    self.answer("200 Connection established")
                    relay(self.request, upstream)
                    return
                note(f"CONNECT {target} with {scheme} message {step}")
                self.answer("403 Forbidden")
                return

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve(root, ready, nginx_port):
    global FLAKY, REQUESTS_LOG
    FLAKY = Flaky()
    REQUESTS_LOG = open(os.path.join(root, "odd-requests.log"), "w")
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(root, "localhost.pem"), os.path.join(root, "localhost.key"))

    class Handler(socketserver.BaseRequestHandler):
        tls_context = context

        def handle(self):
            raw = self.request
            raw.settimeout(30)
            # Counted by the tests: a refused certificate is not tried again. (Schannel
            # checks the chain only after the handshake, so the connections are counted.)
            note_request("(connection)", {})
            try:
                tls = self.tls_context.wrap_socket(raw, server_side=True)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                head = head[:head.index(b"\r\n\r\n") + 4]
                path = head.split(b" ", 2)[1].decode("latin-1")
                respond(tls, path, head, nginx_port)
                tls.close()
            except OSError:
                pass

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    # A port that is bound but never listens: connections to it are refused, and
    # nobody else can take it while the fixture runs.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))

    proxy_log = open(os.path.join(root, "odd-proxy.log"), "w")
    sign_in_port = serve_proxy(root, "sign-in", proxy_log)
    inspect_port = serve_proxy(root, "inspect", proxy_log)

    # The same answers over TLS 1.0 and 1.1 only, which clients must refuse.
    legacy_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    legacy_context.load_cert_chain(os.path.join(root, "localhost.pem"), os.path.join(root, "localhost.key"))
    legacy_context.set_ciphers("DEFAULT:@SECLEVEL=0")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        legacy_context.minimum_version = ssl.TLSVersion.TLSv1
        legacy_context.maximum_version = ssl.TLSVersion.TLSv1_1

    class LegacyHandler(Handler):
        tls_context = legacy_context

    legacy = Server(("127.0.0.1", 0), LegacyHandler)
    threading.Thread(target=legacy.serve_forever, daemon=True).start()

    with open(os.path.join(root, "odd-server.pid"), "w") as f:
        f.write(str(os.getpid()))
    with open(ready + ".tmp", "w") as f:
        f.write(f"odd_port={server.server_address[1]}\nclosed_port={closed.getsockname()[1]}\n"
                f"sign_in_proxy_port={sign_in_port}\ninspecting_proxy_port={inspect_port}\n"
                f"legacy_tls_port={legacy.server_address[1]}\n")
    os.replace(ready + ".tmp", ready)

    def end(*_):
        kill_from_pidfile(os.path.join(root, "nginx.pid"), signal.SIGQUIT)
        os._exit(0)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Timer(LIFETIME_SECONDS, end).start()
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "start":
        start(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "stop":
        stop(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)
