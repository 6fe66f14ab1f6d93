#!/usr/bin/env bash
# Start-up under Wine: the time to the first frame of the Windows build, where every
# file test of agent discovery goes through the Wine server. bench/report.py measures the
# window's other figures, and this comparison on Linux, with bench/window/window_bench.py.
# Usage: bench/window/window_bench.sh --start-up-under-wine
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "${1:-}" = --start-up-under-wine ] || { echo "usage: bench/window/window_bench.sh --start-up-under-wine" >&2; exit 2; }
# The Windows dependencies' cache is found through the real HOME.
windows_deps=$(bash scripts/deps-windows.sh | tail -n1)

work=$(mktemp -d)
source scripts/private-display.sh
trap 'stop_private_display; rm -rf "$work"' EXIT
start_private_display 1280x1024 "$work/xvfb.log" || { cat "$work/xvfb.log" >&2; exit 1; }
export HOME="$work"

# First frame: the window exists and its fill is the theme's background.
wait_for_first_frame() {  # SECONDS_TO_WAIT
  local colour deadline=$((SECONDS + $1))
  while :; do
    [ $SECONDS -lt $deadline ] || { echo "no first frame within $1 s" >&2; return 1; }
    window=$(xdotool search --name '^Quarn Setup$' 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
      colour=$(import -window "$window" -crop 1x1+5+400 txt:- 2>/dev/null | grep -o 'srgb([0-9,]*)' || true)
      [ "$colour" = "srgb(13,13,18)" ] && return 0
    fi
    sleep 0.01
  done
}

# ---- The time to the first frame on a machine with no agent tool, with discovery
# as built (three agent look-ups at once, each searching the search path) against the
# same program with a discovery that answers at once. Both come from one
# configuration of bench/window/CMakeLists.txt.
start_up_runs=7

# Seconds from start to the first frame that shows the theme's background.
first_frame_seconds() {
  local started pid
  started=$(date +%s.%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  wait_for_first_frame 60 || { kill "$pid" 2>/dev/null; return 1; }
  awk -v a="$(date +%s.%N)" -v b="$started" 'BEGIN { print a - b }'
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  local gone=$((SECONDS + 20))
  while xdotool search --name '^Quarn Setup$' >/dev/null 2>&1; do
    [ $SECONDS -lt $gone ] || { echo "the window stayed after its program was ended" >&2; return 1; }
    sleep 0.05
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

start_up_comparison() {  # the two programs are $real and $instant
  unset XDG_CONFIG_HOME XDG_DATA_HOME
  local name
  # The two take turns, so that whatever else the machine does weighs on both alike.
  for _ in $(seq "$start_up_runs"); do
    for name in real instant; do
      first_frame_seconds env PATH=/usr/bin:/bin wine "${!name}" >>"$work/$name.times"
    done
  done
  for name in real instant; do
    median <"$work/$name.times" >"$work/$name.median"
  done
  printf 'time to first frame, no agent installed, median of %d: %.3f s (discovery as built), %.3f s (answering at once)\n' \
    "$start_up_runs" "$(cat "$work/real.median")" "$(cat "$work/instant.median")"
}

bench_build=build/bench-start-up-windows
cmake -S bench/window -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DQUARN_WINDOWS_DEPS="$windows_deps" >/dev/null
cmake --build "$bench_build" -j2 --target QuarnSetup QuarnSetupInstantDiscovery >/dev/null
real=$bench_build/quarn/src/QuarnSetup.exe
instant=$bench_build/QuarnSetupInstantDiscovery.exe
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
start_up_comparison
wineserver -k >/dev/null 2>&1 || true
