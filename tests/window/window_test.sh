#!/usr/bin/env bash
# The real program in a real window under Xvfb: its size limits, its colours on
# an empty machine, lines one pixel sharp, a click through to the end of a run,
# the keyboard alone, a driver with only OpenGL 2, every script's glyphs (in the
# showcase, whose run reports in all of them) and how it ends.
# Usage: window_test.sh PATH_TO_QUARNSETUP PATH_TO_SHOWCASE SCREENSHOT_DIR
set -euo pipefail
program=$1
showcase=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../../scripts/private-display.sh"
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# No display: the toolkit's description on stderr, exit code 1, nothing shown.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>"$work/stderr" >/dev/null
code=$?
set -e
[ "$code" -eq 1 ] || fail "without a display the program exited with $code, not 1"
grep -q '^Error: .' "$work/stderr" || fail "without a display stderr read: $(cat "$work/stderr")"

start_private_display 1280x1024 "$work/xvfb.log" || fail "no private X server: $(cat "$work/xvfb.log")"
# Each run gets an empty profile, so discovery finds an empty machine.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset ProgramFiles
mkdir -p "$HOME"

start_program() {  # [PROGRAM [ARGUMENT...]]; first_fill: the window's colour, when not the dark one
  local fill=${first_fill:-13,13,18}
  "${1:-$program}" "${@:2}" >"$work/out" 2>&1 &
  app_pid=$!
  # A loaded machine and a sanitizer build start slowly: wait for the first frame.
  local deadline=$((SECONDS + 60))
  window=""
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$app_pid" 2>/dev/null ||
      fail "the program ended at start on $DISPLAY: $(cat "$work/out"); the X server: $(cat "$work/xvfb.log")"
    # This program's shown window: not one a program before it is still taking down,
    # nor one it made and gave up (an OpenGL 3 attempt on a driver without it).
    window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Quarn Setup$' 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ] && [ "$(pixel 5 400 2>/dev/null)" = "$fill" ]; then
      sleep 0.5
      return
    fi
    sleep 0.2
  done
  fail "no window titled Quarn Setup showed its first frame"
}

# Reads one pixel of the window as "r,g,b", or fails when the window cannot be
# read (it may be gone): an earlier screenshot must never answer for it.
pixel() {
  rm -f "$work/shot.png"
  timeout 20 import -window "$window" "$work/shot.png" || return 1
  convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}

# The colours down one column of the window, from y0 to y1, as "y r,g,b" where
# the colour changes.
column() {  # x y0 y1
  rm -f "$work/shot.png"
  timeout 20 import -window "$window" "$work/shot.png" || fail "the window could not be read"
  convert "$work/shot.png" -crop "1x$(($3 - $2 + 1))+$1+$2" +repage -depth 8 txt:- |
    sed -n 's/^0,\([0-9]*\): .*srgb(\([0-9,]*\)).*/\1 \2/p' |
    awk -v y0="$2" '$2 != last { print $1 + y0, $2; last = $2 }'
}

expect_pixel() {  # x y r,g,b what; frames may lag behind input on a busy machine
  local seen deadline=$((SECONDS + 15))
  while :; do
    seen=$(pixel "$1" "$2") || seen="unreadable"
    [ "$seen" = "$3" ] && return
    [ $SECONDS -lt $deadline ] || fail "$4 at $1,$2 is $seen, expected $3"
    sleep 0.2
  done
}

wait_for_exit() {
  local deadline=$((SECONDS + 10))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the program did not end after its window closed"
    sleep 0.1
  done
  set +e
  wait "$app_pid"
  local status=$?
  set -e
  app_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with $status, not 0"
}

start_program
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "700x680" ] || fail "the window is $geometry, not 700x680"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'minimum size: 600 by 520' || fail "minimum size is not 600 by 520"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'maximum size' && fail "the window has a maximum size"

import -window "$window" "$shots/selection-empty-machine.png"
expect_pixel 5 400 "13,13,18" "the window fill"
# The five cards on an empty machine: unticked fill; the disabled Install button.
for y in 140 193 310 363 416; do expect_pixel 300 "$y" "23,24,32" "an unticked card"; done
expect_pixel 30 632 "109,79,139" "the disabled Install button"

# Card outlines and the separator are one sharp row each: down a column clear of
# text only the window's fill, the cards' fill and the outline colour appear, and
# each outline is a single row of it.
column 450 60 620 >"$work/column"
other=$(awk '$2 != "13,13,18" && $2 != "23,24,32" && $2 != "42,43,54"' "$work/column")
[ -z "$other" ] || fail "outlines smeared over rows of other colours: $(tr '\n' ' ' <"$work/column")"
outlines=$(awk '$2 == "42,43,54"' "$work/column" | wc -l)
[ "$outlines" -eq 11 ] || fail "expected 10 card edges and a separator, found $outlines outline rows"
first_card_top=$(awk '$2 == "42,43,54" { print $1; exit }' "$work/column")

# Tick Blender: its card turns to the ticked fill and Install to the accent colour.
xdotool mousemove --window "$window" 300 170 click 1
xdotool mousemove --window "$window" 500 500
sleep 0.5
expect_pixel 300 193 "33,26,48" "the ticked Blender card"
expect_pixel 30 632 "192,132,252" "the enabled Install button"
import -window "$window" "$shots/selection-blender-ticked.png"

# Install, then the run ends (this machine has no download server) with Close.
xdotool mousemove --window "$window" 87 645 click 1
expect_pixel 300 193 "13,13,18" "the log box where the cards were"
expect_pixel 130 640 "192,132,252" "the Close button"
import -window "$window" "$shots/progress-finished.png"
# The log box's top edge, one sharp row above the text.
column 450 60 90 >"$work/column"
other=$(awk '$2 != "13,13,18" && $2 != "42,43,54"' "$work/column")
[ -z "$other" ] && [ "$(awk '$2 == "42,43,54"' "$work/column" | wc -l)" -eq 1 ] ||
  fail "the log box's outline is not one sharp row: $(tr '\n' ' ' <"$work/column")"
xdotool mousemove --window "$window" 80 636 click 1
wait_for_exit

# The keyboard alone. Nothing has focus at first; Tab rings the first card just
# outside its outline, Space ticks it, and Tab and Enter reach Install and Close.
start_program
expect_pixel 450 $((first_card_top - 1)) "13,13,18" "above the first card before any key"
xdotool windowfocus --sync "$window" key Tab
expect_pixel 450 $((first_card_top - 1)) "192,132,252" "the focus ring above the first card"
xdotool key --delay 150 Tab space
expect_pixel 300 193 "33,26,48" "the Blender card ticked from the keyboard"
expect_pixel 450 $((first_card_top - 1)) "13,13,18" "above the first card once focus moved on"
xdotool key --delay 150 Tab Tab Tab Tab Return
expect_pixel 130 640 "192,132,252" "the Close button after a run started from the keyboard"
xdotool key --delay 150 Tab Return
wait_for_exit

# A driver that offers no OpenGL 3 context (Mesa told to offer 2.1 at most):
# the legacy context and the OpenGL2 renderer draw the same window.
MESA_GL_VERSION_OVERRIDE=2.1 start_program
expect_pixel 300 140 "23,24,32" "an unticked card with OpenGL 2"
expect_pixel 30 632 "109,79,139" "the disabled Install button with OpenGL 2"
import -window "$window" "$shots/selection-opengl2.png"
xdotool mousemove --window "$window" 300 170 click 1
expect_pixel 300 193 "33,26,48" "a card ticked with OpenGL 2"
xdotool key --window "$window" alt+F4 2>/dev/null || true
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""

# A display at 150 % (Xft.dpi 144): the window, its minimum size and its fonts
# are baked for the scale, and its outlines still land on single pixel rows.
/usr/bin/python3 - 144 <<'PY'
import sys
from Xlib import X, Xatom, display
d = display.Display()
d.screen().root.change_property(d.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8,
                                ("Xft.dpi:\t%s\n" % sys.argv[1]).encode(), X.PropModeReplace)
d.flush()
PY
start_program
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "1050x1020" ] || fail "at 150 % the window is $geometry, not 1050x1020"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'minimum size: 900 by 780' || fail "at 150 % the minimum size is not 900 by 780"
xdotool mousemove 1270 1010  # off the window: no card hovered
import -window "$window" "$shots/selection-150-percent.png"
expect_pixel 675 210 "23,24,32" "an unticked card at 150 %"
column 675 90 930 >"$work/column"
other=$(awk '$2 != "13,13,18" && $2 != "23,24,32" && $2 != "42,43,54"' "$work/column")
[ -z "$other" ] || fail "at 150 % outlines smeared over rows of other colours: $(tr '\n' ' ' <"$work/column")"
xdotool key --window "$window" alt+F4 2>/dev/null || true
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
/usr/bin/python3 - <<'PY'
from Xlib import display
d = display.Display()
d.screen().root.delete_property(d.intern_atom("RESOURCE_MANAGER"))
d.flush()
PY

# Every script's glyphs: the showcase's run reports in each of them; none may be
# drawn as the replacement character.
start_program "$showcase"
xdotool mousemove --window "$window" 300 170 click 1
expect_pixel 300 193 "33,26,48" "the showcase's ticked Blender card"
xdotool mousemove --window "$window" 87 645 click 1
expect_pixel 300 193 "13,13,18" "the showcase's log box"
expect_pixel 130 640 "192,132,252" "the showcase's Close button"
xdotool mousemove --window "$window" 500 500
sleep 0.5
import -window "$window" "$shots/every-script.png"
convert "$shots/every-script.png" -depth 8 "$work/every-script.ppm"
/usr/bin/python3 "$(dirname "$0")/replacement_glyphs.py" "$work/every-script.ppm" ||
  fail "a message in some script was drawn with replacement glyphs (see $shots/every-script.png)"
xdotool mousemove --window "$window" 80 636 click 1
wait_for_exit

# High contrast, as with Windows' High Contrast Black on (the showcase hands the
# window the scheme; the stand-in has no such mode): the scheme's colours alone,
# the logo on its plate, on the selection screen and after a run.
high_contrast_black=(0,0,0 255,255,255 26,235,255 255,255,0 63,242,63)
logo_plate=0,0,132,64
first_fill=0,0,0 start_program "$showcase" --high-contrast
expect_pixel 30 632 "0,0,0" "the unavailable Install button's face"
xdotool mousemove --window "$window" 300 170 click 1
expect_pixel 30 632 "26,235,255" "the Install button in the scheme's highlight"
xdotool key Tab
xdotool mousemove --window "$window" 500 500
sleep 0.5
import -window "$window" "$shots/high-contrast.png"
convert "$shots/high-contrast.png" -depth 8 "$work/high-contrast.ppm"
/usr/bin/python3 "$(dirname "$0")/scheme_colours.py" "$work/high-contrast.ppm" "$logo_plate" "${high_contrast_black[@]}" ||
  fail "the selection screen in high contrast drew outside the scheme (see $shots/high-contrast.png)"
xdotool mousemove --window "$window" 87 645 click 1
expect_pixel 130 640 "26,235,255" "the Close button in the scheme's highlight"
xdotool mousemove --window "$window" 500 500
sleep 0.5
import -window "$window" "$shots/high-contrast-run.png"
convert "$shots/high-contrast-run.png" -depth 8 "$work/high-contrast-run.ppm"
/usr/bin/python3 "$(dirname "$0")/scheme_colours.py" "$work/high-contrast-run.ppm" "$logo_plate" \
  "${high_contrast_black[@]}" ||
  fail "the finished run in high contrast drew outside the scheme (see $shots/high-contrast-run.png)"
xdotool mousemove --window "$window" 80 636 click 1
wait_for_exit

# Closed through the window manager's close request in the middle of a run.
start_program
xdotool mousemove --window "$window" 300 290 click 1
xdotool mousemove --window "$window" 87 645 click 1
/usr/bin/python3 "$(dirname "$0")/close_request.py" "$window"
wait_for_exit
echo "window test passed"
