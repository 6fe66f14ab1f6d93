#!/usr/bin/env bash
# Builds the delivery fuzz targets (tests/fuzz/) with clang and libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time. Not part of the test command.
#   scripts/fuzz.sh [seconds per target (default 60)] [build-dir (default build/dlv-fuzz)]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
out=${2:-build/dlv-fuzz}
mkdir -p "$out/obj" "$out/generated"

cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root/src" -I"$out/generated")

# settings.h as the build makes it, and the CA bundle the fetch code refers to.
sed -e 's|@QUARN_DOWNLOAD_BASE@|https://download.quarn.app/downloads|' \
    -e 's|@QUARN_CLAUDE_INSTALL_BASE@|https://claude.ai|' \
    -e 's|@QUARN_CURSOR_INSTALL_BASE@|https://cursor.com|' \
    -e 's|@QUARN_MANIFEST_PUBLIC_KEY@||' \
    -e 's|@PROJECT_VERSION@|0.0.0|' src/settings.h.in > "$out/generated/settings.h"
python3 scripts/mozilla-roots.py /usr/share/ca-certificates/mozilla "$out/generated/mozilla-roots.pem"
python3 scripts/embed.py embedded_ca_bundle "$out/generated/mozilla-roots.pem" "$out/generated/ca_bundle.cpp"

sources=(src/delivery/manifest.cpp src/delivery/manifest_signature.cpp src/delivery/fetch.cpp src/delivery/proxy_route.cpp
         src/delivery/unpack_zip.cpp src/delivery/stored_names.cpp src/run/run_types.cpp
         src/platform/*.cpp src/platform/posix/*.cpp "$out/generated/ca_bundle.cpp")
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(echo "$source" | tr '/' '_').o"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
  fi
  objects+=("$object")
done

# Seeds: a few manifests, signature files made by minisign, names, and the archives
# the unpacking tests use.
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/manifest" "$seeds/manifest_signature" "$seeds/safe_path" "$seeds/unpack_zip"
printf '{}' > "$seeds/manifest/empty"
printf '{"blender":{"version":"1","download":{"href":"/downloads/b.zip","bytes":12,"sha256":"ab"}},"x":{"download":{"href":"a","z":[1,{"q":null}]}}}' \
  > "$seeds/manifest/full"
printf '{"a":{"download":{"href":"a","bytes":1.5}}}' > "$seeds/manifest/float"
i=0
for name in 'a/b.txt' '../x' 'a/../b' 'C:x' '\\server\share' './a\b' '..\..' 'a/./../../b' 'sub/NUL' 'nul .txt' \
    'a.txt.' 'b /c' 'ab:str' $'LPT\xC2\xB9.log' 'CONOUT$' 'COM10'; do
  printf '%s' "$name" > "$seeds/safe_path/$i"; i=$((i + 1))
done
python3 tests/delivery/make_signatures.py "$out/signatures"
cp "$out"/signatures/*.minisig "$seeds/manifest_signature/"
python3 tests/delivery/make_zips.py "$out/zips" >/dev/null
cp "$out"/zips/{encrypted,bzip2,lzma}.zip "$seeds/unpack_zip/"
python3 - "$seeds/unpack_zip" <<'PY'
import sys, zipfile
for i, names in enumerate([["a/b.txt", "../x.txt"], ["d/", "d/e.txt", "a/../f.txt"], ["C:/x", "\\\\s\\x"],
                           ["ok.txt", "sub/NUL", "a.txt.", "ab:str", "a@b.txt"]]):
    for method, label in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflated")):
        path = f"{sys.argv[1]}/{label}{i}.zip"
        with zipfile.ZipFile(path, "w", method) as z:
            for n in names:
                z.writestr(n, b"data " * 200)
        # zipfile cuts a name at a NUL; put one in afterwards.
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data.replace(b"a@b.txt", b"a\0b.txt"))
PY

status=0
for target in manifest manifest_signature safe_path unpack_zip; do
  binary="$out/${target}_fuzz"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "tests/fuzz/${target}_fuzz.cpp" "${objects[@]}" -lcurl -lzip -lcrypto \
    -lsodium -lfontconfig -o "$binary"
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  max_len=4096
  [ "$target" = unpack_zip ] && max_len=16384
  echo "== $target: ${seconds}s"
  if ! "$binary" "$corpus" "$seeds/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
      -print_final_stats=1 -artifact_prefix="$out/${target}-" 2>"$out/${target}.log"; then
    status=1
    echo "   FAILED, see $out/${target}.log"
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$out/${target}.log" | sed 's/^/   /' || true
done
exit $status
