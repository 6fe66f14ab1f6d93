#!/usr/bin/env bash
# The release build users download, checked the way they will meet it:
#   1. reproducible: this checkout's sources, copied to another folder and built
#      there in a clean build folder, give a QuarnSetup.exe byte for byte the same
#      as the one given (the Windows lane's own build);
#   2. signed: the same build folder, given a code-signing certificate and key made
#      here for the purpose, signs the executable and verifies the signature while
#      building; `osslsigncode verify` then accepts it against the test root and
#      refuses a copy with one byte changed;
#   3. its identity (subsystem, imports, version, icons, manifest) checked on the
#      signed release executable.
# Only our own sources are compiled again: the dependency prefix is the cached one.
# The test certificate and key live in a temporary folder and are removed after.
#   scripts/release-check.sh path/to/QuarnSetup.exe
set -euo pipefail

say() { echo "release check: $*" >&2; }
[ $# -eq 1 ] && [ -f "$1" ] || { say "usage: scripts/release-check.sh path/to/QuarnSetup.exe"; exit 2; }
reference=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$(dirname "$0")/.."
root=$(pwd)
for tool in git osslsigncode openssl sha256sum; do
  command -v "$tool" >/dev/null || { say "$tool is missing; run scripts/deps-linux.sh"; exit 1; }
done

prefix=$(bash scripts/deps-windows.sh | tail -n1)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/source
build=$work/build
mkdir -p "$src"

# The files the lane built from: tracked and new ones, as they are now.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  xargs -0 cp --parents -t "$src"

build_release() {  # log-name [cmake -D options...]
  local log=$work/$1.log
  shift
  if ! cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
      -DQUARN_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF "$@" >"$log" 2>&1 ||
    ! cmake --build "$build" -j 2 --target QuarnSetup >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    return 1
  fi
  grep -E "QuarnSetup.exe: |QuarnSetup.exe is not signed" "$log" >&2 || true
}

# ---- 1. reproducible -------------------------------------------------------------
build_release unsigned || { say "the release build failed"; exit 1; }
exe=$build/src/QuarnSetup.exe
expected=$(sha256sum <"$reference" | cut -d' ' -f1)
actual=$(sha256sum <"$exe" | cut -d' ' -f1)
if [ "$expected" != "$actual" ]; then
  say "not reproducible: $reference is $expected, the same sources built in $build give $actual"
  cmp -l "$reference" "$exe" | head -n 10 >&2 || true
  exit 1
fi
say "reproducible: a clean build of the same sources in another folder gives the same QuarnSetup.exe ($actual)"

# ---- 2. signed ------------------------------------------------------------------
keys=$work/keys
mkdir -p "$keys"
(
  cd "$keys"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 1 \
    -subj "/CN=Quarn Setup release check root" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Quarn Setup release check"
  printf '%s\n' basicConstraints=critical,CA:false keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >signer.ext
  openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 1 \
    -extfile signer.ext -out signer.pem
) >"$work/keys.log" 2>&1 || { cat "$work/keys.log" >&2; say "could not make the test certificate"; exit 1; }

build_release signed -DQUARN_SIGNING_CERT="$keys/signer.pem" -DQUARN_SIGNING_KEY="$keys/signer.key" \
  -DQUARN_SIGNING_ROOTS="$keys/root.pem" || { say "the signed release build failed"; exit 1; }
if ! osslsigncode verify -in "$exe" -CAfile "$keys/root.pem" >"$work/verify.log" 2>&1; then
  cat "$work/verify.log" >&2
  say "osslsigncode verify refuses the signed QuarnSetup.exe"
  exit 1
fi
# One byte of code changed after signing must break the signature.
cp "$exe" "$work/tampered.exe"
python3 - "$work/tampered.exe" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x1000)
    byte = f.read(1)
    f.seek(0x1000)
    f.write(bytes([byte[0] ^ 0xFF]))
PY
if osslsigncode verify -in "$work/tampered.exe" -CAfile "$keys/root.pem" >"$work/tampered.log" 2>&1; then
  say "osslsigncode verify accepts a signed QuarnSetup.exe with a byte changed"
  exit 1
fi
say "signed: the build signed QuarnSetup.exe and verified it; osslsigncode verify accepts it and refuses a changed copy"

# ---- 3. identity of the release executable --------------------------------------
python3 "$root/scripts/check-exe-identity.py" --signed "$exe" ||
  { say "the release executable lacks part of its identity"; exit 1; }
