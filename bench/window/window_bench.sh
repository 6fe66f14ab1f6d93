#!/usr/bin/env bash
# The window's cost at rest, its start-up time and its cost while a run is in
# progress, under Xvfb with Mesa's software renderer. Goals: under 1 % of one
# core over 10 s idle; first frame as soon as discovery allows; during a run the
# spinner at 30 frames a second at most.
# With --start-up-under-wine only the start-up comparison at the end runs, on the
# Windows build under Wine.
# Usage: bench/window/window_bench.sh [PATH_TO_QUARNSETUP]
#        bench/window/window_bench.sh --start-up-under-wine
set -euo pipefail
cd "$(dirname "$0")/../.."
lane=linux
if [ "${1:-}" = --start-up-under-wine ]; then lane=wine; shift; fi
program=${1:-build/linux/src/QuarnSetup}
[ "$lane" = wine ] || [ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }
# The Windows dependencies' cache is found through the real HOME.
[ "$lane" = linux ] || windows_deps=$(bash scripts/deps-windows.sh | tail -n1)

work=$(mktemp -d)
source scripts/private-display.sh
trap 'stop_private_display; [ -n "${app:-}" ] && kill $app 2>/dev/null; [ -n "${silent:-}" ] && kill $silent 2>/dev/null; rm -rf "$work"' EXIT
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

if [ "$lane" = linux ]; then
start=$(date +%s.%N)
"$program" >/dev/null 2>&1 &
app=$!
wait_for_first_frame 30
first_frame=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }')

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
sleep 1
before=$(cpu)
sleep 10
after=$(cpu)
percent=$(awk -v a="$after" -v b="$before" -v t="$ticks" 'BEGIN { printf "%.2f", (a - b) * 100 / t / 10 }')
printf 'time to first frame: %.3f s\n' "$first_frame"
printf 'idle CPU over 10 s: %s %% of one core (goal: under 1 %%)\n' "$percent"

# ---- CPU during a run -------------------------------------------------------
# A copy of the program whose download server takes the connection and never
# answers, so the run waits with its spinner turning (up to the 30 s connect
# limit); its CPU is measured over 10 s of that wait.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 - "$port" <<'PY' &
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
time.sleep(600)
PY
silent=$!
cmake -S . -B build/bench-window -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_BUILD_TESTS=OFF \
  -DQUARN_DOWNLOAD_BASE="https://127.0.0.1:$port/downloads" >/dev/null
cmake --build build/bench-window -j 2 >/dev/null
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
build/bench-window/src/QuarnSetup >/dev/null 2>&1 &
app=$!
pixel_at() {
  timeout 20 import -window "$window" -crop "1x1+$1+$2" txt:- 2>/dev/null | grep -o 'srgb([0-9,]*)' || true
}
wait_for_pixel() {  # x y colour
  local deadline=$((SECONDS + 30))
  until [ "$(pixel_at "$1" "$2")" = "$3" ]; do
    [ $SECONDS -lt $deadline ] || { echo "no $3 at $1,$2 within 30 s" >&2; exit 1; }
    sleep 0.1
  done
}
deadline=$((SECONDS + 30))
until window=$(xdotool search --pid "$app" --name '^Quarn Setup$' 2>/dev/null | head -n 1) && [ -n "$window" ]; do
  [ $SECONDS -lt $deadline ] || { echo "no window within 30 s" >&2; exit 1; }
  sleep 0.1
done
wait_for_pixel 5 400 "srgb(13,13,18)"
xdotool mousemove --window "$window" 300 170 click 1
wait_for_pixel 300 193 "srgb(33,26,48)"
xdotool mousemove --window "$window" 87 645 click 1
wait_for_pixel 300 193 "srgb(13,13,18)"
# The pointer leaves the window: only the spinner asks for frames.
xdotool mousemove 1200 1000
sleep 1
before=$(cpu)
sleep 10
after=$(cpu)
percent=$(awk -v a="$after" -v b="$before" -v t="$ticks" 'BEGIN { printf "%.2f", (a - b) * 100 / t / 10 }')
printf 'CPU during a run over 10 s: %s %% of one core (spinner capped at 30 frames a second)\n' "$percent"
kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; app=""
fi

# ---- Start-up: the time to the first frame on a machine with no agent tool, with
# discovery as built (three agent look-ups at once, each up to three `where` runs)
# against the same program with a discovery that answers at once. Both come from
# one configuration of bench/window/CMakeLists.txt. With --start-up-under-wine only
# this part runs, on the Windows build under Wine, where every `where` is a real
# process start.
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

start_up_comparison() {  # RUNNER... (none, or wine): the two programs are $real and $instant
  unset XDG_CONFIG_HOME XDG_DATA_HOME
  local name program times
  for name in real instant; do
    program=${!name}
    times=$(for _ in $(seq "$start_up_runs"); do first_frame_seconds env PATH=/usr/bin:/bin "$@" "$program"; done)
    printf '%s\n' "$times" | median >"$work/$name.median"
  done
  printf 'time to first frame, no agent installed, median of %d: %.3f s (discovery as built), %.3f s (answering at once)\n' \
    "$start_up_runs" "$(cat "$work/real.median")" "$(cat "$work/instant.median")"
}

bench_build=build/bench-start-up
if [ "$lane" = wine ]; then
  cmake -S bench/window -B "$bench_build-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DQUARN_WINDOWS_DEPS="$windows_deps" >/dev/null
  cmake --build "$bench_build-windows" -j2 --target QuarnSetup QuarnSetupInstantDiscovery >/dev/null
  real=$bench_build-windows/quarn/src/QuarnSetup.exe
  instant=$bench_build-windows/QuarnSetupInstantDiscovery.exe
  export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  wineboot -i >/dev/null 2>&1
  wineserver -w
  start_up_comparison wine
  wineserver -k >/dev/null 2>&1 || true
else
  cmake -S bench/window -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$bench_build" -j2 --target QuarnSetup QuarnSetupInstantDiscovery >/dev/null
  real=$bench_build/quarn/src/QuarnSetup
  instant=$bench_build/QuarnSetupInstantDiscovery
  start_up_comparison
fi
