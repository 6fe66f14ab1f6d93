#!/usr/bin/env bash
# A local stand-in for the Quarn download server, and a build of the program
# that trusts it and downloads from it. Used by scripts/open.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
site=$root/build/demo-server
rm -rf "$site"
mkdir -p "$site/downloads" "$site/nginx/logs" "$site/nginx/temp"

# A certificate authority of our own and a certificate for "localhost".
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quarn Setup demo CA" \
  -keyout "$site/ca.key" -out "$site/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$site/server.key" -out "$site/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$site/server.ext"
openssl x509 -req -in "$site/server.csr" -CA "$site/ca.pem" -CAkey "$site/ca.key" -CAcreateserial \
  -days 30 -extfile "$site/server.ext" -out "$site/server.pem" 2>/dev/null

# Sample packages and the manifest that describes them.
/usr/bin/python3 - "$site/downloads" <<'PY'
import hashlib, json, os, sys, zipfile
out = sys.argv[1]
packages = {
    "after-effects": ("after-effects/quarn-after-effects.zip", {
        "CSXS/manifest.xml": "<ExtensionManifest Version=\"11.0\"/>\n",
        "index.html": "<!doctype html><title>Quarn</title>\n",
    }),
    "blender": ("blender/quarn_blender.zip", {
        "quarn_blender/__init__.py":
            "bl_info = {\"name\": \"Quarn\", \"blender\": (3, 0, 0), \"category\": \"3D View\"}\n\n"
            "def register():\n    pass\n\n\ndef unregister():\n    pass\n",
    }),
    "premiere-pro": ("premiere-pro/quarn-premiere-preview.zip", {
        "manifest.json": "{\"id\": \"com.quarn.premiere-preview\", \"name\": \"Quarn\", \"version\": \"0.1.0\"}\n",
        "README.txt": "Quarn for Premiere Pro (preview)\n",
    }),
}
manifest = {}
for key, (href, files) in packages.items():
    path = os.path.join(out, href)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in files.items():
            archive.writestr(name, text)
    data = open(path, "rb").read()
    manifest[key] = {"version": "0.1.0-demo", "download": {
        "href": "/downloads/" + href, "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}}
with open(os.path.join(out, "plugins.json"), "w") as f:
    json.dump(manifest, f, indent=2)
PY

# The publisher's side: a minisign key pair made for this demo (no password, kept
# only under build/demo-server), the manifest signed with it, and the secret half
# deleted. The demo build below embeds the public half, so the program reads the
# manifest only with this signature.
minisign -G -W -p "$site/manifest.pub" -s "$site/manifest.key" >/dev/null
minisign -S -s "$site/manifest.key" -m "$site/downloads/plugins.json" >/dev/null
rm -f "$site/manifest.key"
manifest_key=$(sed -n 2p "$site/manifest.pub")

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Agents: a Cursor-style install script and package on this server, and demo
# stand-ins for the installers and agent tools in a sandbox of their own.
agent_sandbox=$root/build/demo-agents
bash scripts/demo-agent-stand-ins.sh "$site" "https://localhost:$port" "$agent_sandbox" "$root/build/demo-home"
cat >"$site/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $site/nginx/nginx.pid;
error_log $site/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $site/nginx/logs/access.log;
  client_body_temp_path $site/nginx/temp/body;
  proxy_temp_path $site/nginx/temp/proxy;
  fastcgi_temp_path $site/nginx/temp/fastcgi;
  uwsgi_temp_path $site/nginx/temp/uwsgi;
  scgi_temp_path $site/nginx/temp/scgi;
  types { application/json json; application/zip zip; }
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $site/server.pem;
    ssl_certificate_key $site/server.key;
    root $site;
  }
}
CONF
nginx -c "$site/nginx/nginx.conf" -p "$site/nginx" -e "$site/nginx/logs/error.log"
trap 'nginx -c "$site/nginx/nginx.conf" -p "$site/nginx" -e "$site/nginx/logs/error.log" -s stop 2>/dev/null || true' EXIT

# This copy of the program trusts the demo authority, downloads from localhost and
# takes only a manifest signed with the demo's key.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_BUILD_TESTS=OFF \
  -DQUARN_DOWNLOAD_BASE="https://localhost:$port/downloads" -DQUARN_TRUSTED_ROOTS="$site/ca.pem" \
  -DQUARN_MANIFEST_PUBLIC_KEY="$manifest_key" \
  -DQUARN_CLAUDE_INSTALL_BASE="https://localhost:$port/claude" \
  -DQUARN_CURSOR_INSTALL_BASE="https://localhost:$port/cursor" >/dev/null
cmake --build build/demo -j "$(nproc)"

echo "Demo download server: https://localhost:$port/downloads/plugins.json"
echo "Signed with minisign key $(sed -n '1s/.* //p' "$site/manifest.pub"): plugins.json.minisig beside it"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: run scripts/open.sh from a desktop session (or start Xvfb and set DISPLAY)." >&2
  exit 1
fi
# A demo profile, so that the demo writes nothing into the real one.
demo_home=$root/build/demo-home
mkdir -p "$demo_home"
# A machine with After Effects and two Blender versions (without the add-on on
# every start), so that discovery finds them and Install really puts the plugins in.
rm -rf "$demo_home/.config/Blender Foundation" "$demo_home/Program Files"
mkdir -p "$demo_home/.config/Blender Foundation/Blender/3.6" "$demo_home/.config/Blender Foundation/Blender/4.2" \
  "$demo_home/Program Files/Adobe/Adobe After Effects 2024"
export ProgramFiles="$demo_home/Program Files"
# The agent stand-ins are the only installers it can start (SystemRoot and ComSpec,
# as on Windows), and the search path holds no real agent tool.
HOME=$demo_home XDG_CONFIG_HOME=$demo_home/.config XDG_DATA_HOME=$demo_home/.local/share \
  SystemRoot=$agent_sandbox/system-root ComSpec=$agent_sandbox/system-root/cmd.exe PATH=/usr/bin:/bin \
  build/demo/src/QuarnSetup
