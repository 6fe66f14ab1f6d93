#!/usr/bin/env bash
# The Windows lane: cross-compiles with MinGW-w64 and runs the test suite under
# Wine in a fresh Wine prefix that is removed afterwards.
#   scripts/windows-lane.sh [build-dir] [ctest arguments...]
# e.g. scripts/windows-lane.sh build/me-windows -R platform
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_dir=${1:-build/windows}
[ $# -eq 0 ] || shift
jobs=2

say() { echo "windows-lane: $*" >&2; }

prefix=$(bash scripts/deps-windows.sh | tail -n1)
[ -f "$prefix/.complete" ] || { say "the dependency build gave no usable prefix"; exit 1; }

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQUARN_WINDOWS_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs"

# What Windows reads from the program before running it: subsystem, DLLs,
# version, icon and manifest. A failure here fails the lane after the tests.
identity=0
python3 scripts/check-exe-identity.py "$build_dir/src/QuarnSetup.exe" || identity=1

# Tests see no X server (CI has none): Wine uses its display-less driver and
# prints crash reports instead of opening a dialog that would wait forever.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quarn-wine.XXXXXX")
export WINEPREFIX

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

say "preparing a Wine prefix"
wine_log=$build_dir/wine-prefix.log
if ! wineboot -i </dev/null >"$wine_log" 2>&1; then
  cat "$wine_log" >&2
  say "wineboot failed"
  exit 1
fi
# Report as the Windows the program targets rather than Wine's default.
wine winecfg -v win10 </dev/null >>"$wine_log" 2>&1
wineserver -w

tests=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900 "$@" </dev/null || tests=$?
[ "$identity" -eq 0 ] || say "QuarnSetup.exe lacks part of its identity (see above)"
[ "$tests" -eq 0 ] && [ "$identity" -eq 0 ]
