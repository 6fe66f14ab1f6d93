#!/usr/bin/env bash
# The window's cost at rest and its start-up time, under Xvfb with Mesa's
# software renderer. Goals: under 1 % of one core over 10 s idle; first frame
# as soon as discovery allows.
# Usage: bench/window/window_bench.sh [PATH_TO_QUARNSETUP]
set -euo pipefail
cd "$(dirname "$0")/../.."
program=${1:-build/linux/src/QuarnSetup}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

work=$(mktemp -d)
source scripts/private-display.sh
trap 'stop_private_display; [ -n "${app:-}" ] && kill $app 2>/dev/null; rm -rf "$work"' EXIT
start_private_display 1280x1024 "$work/xvfb.log" || { cat "$work/xvfb.log" >&2; exit 1; }
export HOME="$work"

start=$(date +%s.%N)
"$program" >/dev/null 2>&1 &
app=$!
# First frame: the window exists and its fill is the theme's background.
deadline=$((SECONDS + 30))
while :; do
  [ $SECONDS -lt $deadline ] || { echo "no first frame within 30 s" >&2; exit 1; }
  window=$(xdotool search --name '^Quarn Setup$' 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ]; then
    colour=$(import -window "$window" -crop 1x1+5+400 txt:- 2>/dev/null | grep -o 'srgb([0-9,]*)' || true)
    [ "$colour" = "srgb(13,13,18)" ] && break
  fi
  sleep 0.01
done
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
