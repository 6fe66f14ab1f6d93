#!/usr/bin/env bash
# The Windows lane: cross-compiles with MinGW-w64 and runs the test suite under
# Wine in a fresh Wine prefix that is removed afterwards.
#   scripts/windows-lane.sh [build-dir] [ctest arguments...]
# e.g. scripts/windows-lane.sh build/me-windows -R platform
# A full run (no ctest arguments) also checks the release build
# (scripts/release-check.sh: reproducible, signed with a test certificate, its
# identity) against the QuarnSetup.exe built here.
# A full run (no ctest arguments) also opens QuarnSetup.exe under Wine in a
# private Xvfb, when there is one, with OpenGL 3, again with OpenGL 2 only, and
# in a Wine desktop while its corner is dragged, and keeps screenshots as
# <build-dir>/wine-window.png, wine-window-opengl2.png and wine-resize.png, and
# checks with that display that a second copy brings a minimised first copy's
# window forward, and plays a screen reader's part against it through MSAA (QUARN_SCREEN_READER_CHECK=1
# runs that check with a subset of the tests too). The
# two window checks start the program from a folder where a DLL that announces
# itself lies under the name of each DLL the program delay-loads, and fail if one
# of them loads.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/windows}
[ $# -eq 0 ] || shift
jobs=2

say() { echo "windows-lane: $*" >&2; }
source scripts/private-display.sh

prefix=$(bash scripts/deps-windows.sh | tail -n1)
[ -f "$prefix/.complete" ] || { say "the dependency build gave no usable prefix"; exit 1; }

# The lane is defined once, in CMakePresets.json ("windows"); only its folder may differ here.
QUARN_WINDOWS_DEPS=$prefix cmake --preset windows -B "$build_dir"
cmake --build "$build_dir" -j "$jobs"

# What Windows reads from the program before running it: subsystem, DLLs,
# version, icon and manifest. A failure here fails the lane after the tests.
identity=0
python3 scripts/check-exe-identity.py "$build_dir/src/QuarnSetup.exe" || identity=1
release=0
if [ $# -eq 0 ]; then
  bash scripts/release-check.sh "$build_dir/src/QuarnSetup.exe" || release=1
fi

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
# Windows ships Segoe UI, Microsoft YaHei and Malgun Gothic in its fonts folder;
# Wine does not. Debian's faces for the same scripts stand in under the names the program
# looks for, so that Chinese, Japanese and Korean messages can be drawn here too.
fonts_folder=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts_folder"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts_folder/segoeui.ttf"
cp /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf "$fonts_folder/msyh.ttc"
cp /usr/share/fonts/truetype/lexi/LexiGulim.ttf "$fonts_folder/malgun.ttf"

# Each test's time limit under Wine is set where the tests are defined (tests/CMakeLists.txt).
tests=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" </dev/null || tests=$?

# Where the window checks start the program: a Downloads folder of its own with
# an announcing DLL (tests/platform/helpers/planted_dll.cpp) beside it under each
# name the program delay-loads, and Wine told to prefer such a DLL as Windows
# does. None may load: the announcements go to $planted_marker.
downloads=$WINEPREFIX/drive_c/Downloads
planted_marker=$WINEPREFIX/drive_c/planted.txt
plant_dlls() {
  local planted=$build_dir/tests/quarn_test_planted.dll name
  [ -f "$planted" ] || { say "window check: $planted is missing"; return 1; }
  mkdir -p "$downloads"
  cp "$build_dir/src/QuarnSetup.exe" "$downloads/"
  for name in $(cd "$build_dir/delay-load" && ls -- *.def | sed 's/\.def$//'); do
    cp "$planted" "$downloads/$name.dll"
    wine reg add 'HKCU\Software\Wine\AppDefaults\QuarnSetup.exe\DllOverrides' /v "$name" /d native,builtin /f \
      </dev/null >/dev/null 2>&1 || return 1
  done
  rm -f "$planted_marker"
}

# Captures WINDOW (the root window, or a Wine desktop) to SHOT and SHOT's .ppm and
# prints the program's window box in it, "x0 y0 x1 y1 install" once Install shows
# on its bottom row.
capture_window_box() {  # window shot
  timeout 30 import -window "$1" "$2" && convert "$2" -depth 8 "${2%.png}.ppm" &&
    python3 tests/window/window_box.py "${2%.png}.ppm"
}

# The program's window under Wine: it must appear, draw its first frame and
# close with exit code 0 when asked to (Alt+F4); its screenshot is kept as
# <build-dir>/NAME.png. Extra VAR=value arguments go into Wine's environment.
# Bounded: at most about three minutes.
window_check() {  # what NAME [VAR=value...]
  local what=$1 name=$2
  shift 2
  local shot=$build_dir/$name.png log=$build_dir/$name.log app_pid window="" waited drawn="" result=0
  rm -f "$shot"
  : >"$log"
  if ! start_private_display 1280x800 "$log"; then
    say "$what: Xvfb did not start (see $log)"
    return 1
  fi
  # Only now: a Wine program run before the display exists starts Wine's desktop
  # without a display driver, and the window could not open.
  if ! plant_dlls; then
    stop_private_display
    return 1
  fi
  (env QUARN_TEST_PLANTED_MARKER='C:\planted.txt' "$@" wine "$downloads/QuarnSetup.exe" </dev/null >>"$log" 2>&1) &
  app_pid=$!
  # Shown windows only: where OpenGL 3 fails, the first window is taken down unseen.
  for waited in $(seq 1 90); do
    window=$(xdotool search --onlyvisible --name '^Quarn Setup$' 2>/dev/null | tail -n1) || true
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 1
  done
  if [ -z "$window" ]; then
    say "$what: no window titled \"Quarn Setup\" appeared (see $log)"
    result=1
  else
    # The first frame: the window's fill with Install on its bottom row. The
    # screen is captured whole: capturing a window Wine is still mapping can hang.
    for waited in $(seq 1 30); do
      drawn=$(capture_window_box root "$shot") || true
      [[ "$drawn" == *" install" ]] && break
      sleep 1
    done
    if [[ "$drawn" != *" install" ]]; then
      say "$what: the window was not drawn (${drawn:-no capture}; see $log)"
      result=1
    fi
    window=$(xdotool search --onlyvisible --name '^Quarn Setup$' 2>/dev/null | tail -n1) || true
    xdotool windowfocus --sync "$window" key alt+F4 || true
    for waited in $(seq 1 40); do
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.5
    done
    if kill -0 "$app_pid" 2>/dev/null; then
      say "$what: the window did not close on Alt+F4"
      result=1
    elif ! wait "$app_pid"; then
      say "$what: the program exited with a failure code"
      result=1
    elif [ "$result" -eq 0 ]; then
      say "$what: the window opened, drew, was captured to $shot and closed"
    fi
  fi
  if [ -s "$planted_marker" ]; then
    say "$what: a DLL planted beside the program was loaded: $(tr '\n' ' ' <"$planted_marker")"
    result=1
  fi
  kill "$app_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  stop_private_display
  return "$result"
}

# Live resize: while the user drags the window's border, Windows runs a loop of
# its own and the program's frame loop stops; the frames drawn on the system's
# requests for paint must follow the drag. In a Wine desktop, whose window frames
# and sizing loop are Wine's own (drawing the window while it is dragged, as
# Windows does by default), the corner is dragged and the window captured before
# the button is let go: its fill must span the new size with Install on its new
# bottom row.
resize_check() {
  local log=$build_dir/wine-resize.log shot=$build_dir/wine-resize.png app_pid desktop="" waited result=0
  local before during x y step
  : >"$log"
  wine reg add 'HKCU\Control Panel\Desktop' /v DragFullWindows /t REG_SZ /d 1 /f >>"$log" 2>&1
  wineserver -w
  if ! start_private_display 1280x900 "$log"; then
    say "resize check: Xvfb did not start (see $log)"
    return 1
  fi
  (wine explorer /desktop=quarn,1200x860 "$build_dir/src/QuarnSetup.exe" </dev/null >>"$log" 2>&1) &
  app_pid=$!
  for waited in $(seq 1 90); do
    desktop=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -n1) || true
    if [ -n "$desktop" ]; then
      before=$(capture_window_box "$desktop" "$shot" 2>>"$log") || true
      [[ "$before" == *" install" ]] && break
    fi
    sleep 1
  done
  if [[ "$before" != *" install" ]]; then
    say "resize check: the window did not show in a Wine desktop (${before:-nothing}; see $log)"
    result=1
  else
    read -r _ _ x y _ <<<"$before"
    x=$((x + 3))
    y=$((y + 3))
    xdotool mousemove --window "$desktop" "$x" "$y" sleep 0.3 mousedown 1 sleep 0.3
    for step in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove --window "$desktop" $((x + step * 15)) $((y + step * 8)) sleep 0.15
    done
    sleep 2
    during=$(capture_window_box "$desktop" "$shot" 2>>"$log") || true
    xdotool mouseup 1
    read -r bx0 by0 bx1 by1 _ <<<"$before"
    read -r dx0 dy0 dx1 dy1 dinstall <<<"${during:-0 0 0 0 none}"
    if [ $((dx1 - dx0)) -ge $((bx1 - bx0 + 100)) ] && [ $((dy1 - dy0)) -ge $((by1 - by0 + 50)) ] &&
      [ "$dinstall" = install ]; then
      say "resize check: the window followed the drag ($before -> $during), captured to $shot"
    else
      say "resize check: while its corner was dragged the window was not drawn at its new size ($before -> ${during:-nothing}; see $shot)"
      result=1
    fi
  fi
  kill "$app_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  stop_private_display
  return "$result"
}

# A screen reader's part: tests/window/helpers/screen_reader_client.cpp drives
# QuarnSetup.exe through MSAA (reads, ticks by default action and by a click where
# the tree says, Tab, Install, the run's lines heard as events, Close) and must
# end with the program's exit code 0. The run's downloads go to a proxy that
# refuses them, so the run ends at once with one problem. winedbg is off: a crash
# ends the program instead of waiting headless for a debugger.
screen_reader_check() {
  local log=$build_dir/wine-screen-reader.log app_pid result=0
  : >"$log"
  if ! start_private_display 1280x800 "$log"; then
    say "screen reader check: Xvfb did not start (see $log)"
    return 1
  fi
  # From Downloads beside planted DLLs: oleacc.dll loads once the client asks, and
  # must come from the system folder.
  if ! plant_dlls; then
    stop_private_display
    return 1
  fi
  (env https_proxy=http://127.0.0.1:9 QUARN_TEST_PLANTED_MARKER='C:\planted.txt' \
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe=d" wine "$downloads/QuarnSetup.exe" </dev/null >>"$log" 2>&1) &
  app_pid=$!
  if ! env WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe=d" timeout 300 \
    wine "$build_dir/tests/quarn_screen_reader_client.exe" </dev/null >"$build_dir/screen-reader-client.log" 2>>"$log"; then
    cat "$build_dir/screen-reader-client.log" >&2
    say "screen reader check failed (the client's log above; the program's in $log)"
    result=1
  fi
  for _ in $(seq 1 20); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    say "screen reader check: the program did not end after Close"
    result=1
  elif ! wait "$app_pid"; then
    say "screen reader check: the program exited with a failure code"
    result=1
  elif [ "$result" -eq 0 ]; then
    say "screen reader check: read, ticked, tabbed, installed and closed through MSAA ($(grep -c '^ok' "$build_dir/screen-reader-client.log") checks)"
  fi
  if [ -s "$planted_marker" ]; then
    say "screen reader check: a DLL planted beside the program was loaded: $(tr '\n' ' ' <"$planted_marker")"
    result=1
  fi
  kill "$app_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  stop_private_display
  return "$result"
}

# A second copy brings the first copy's window forward. The test that checks it
# needs a display to make a top-level window on, which the lane's test run above
# has not got, so it skips there; here it runs with one, and a skip is a failure.
bring_forward_check() {
  local log=$build_dir/wine-bring-forward.log result=0
  : >"$log"
  if ! start_private_display 1024x768 "$log"; then
    say "bring forward check: Xvfb did not start (see $log)"
    return 1
  fi
  if ! timeout 120 wine "$build_dir/tests/test_platform.exe" --gtest_filter='BringWindowForward.*' \
    </dev/null >>"$log" 2>&1; then
    say "bring forward check failed (see $log)"
    result=1
  elif grep -q '^\[  SKIPPED \]' "$log" || ! grep -q '^\[  PASSED  \] 1 test' "$log"; then
    say "bring forward check: the test did not run with the display (see $log)"
    result=1
  else
    say "bring forward check: a minimised window was restored and put in front"
  fi
  wineserver -k >/dev/null 2>&1 || true
  stop_private_display
  return "$result"
}

window=0
if [ $# -eq 0 ] || [ "${QUARN_SCREEN_READER_CHECK:-}" = 1 ]; then
  if command -v Xvfb >/dev/null; then
    screen_reader_check || window=1
  else
    say "screen reader check skipped: Xvfb is missing"
  fi
fi
if [ $# -eq 0 ]; then
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
    bring_forward_check || window=1
    window_check "window check" wine-window || window=1
    # A driver that offers no OpenGL 3 context (the host's Mesa told to offer 2.1
    # at most): the legacy context and the OpenGL2 renderer draw the window.
    window_check "OpenGL 2 window check" wine-window-opengl2 MESA_GL_VERSION_OVERRIDE=2.1 || window=1
    resize_check || window=1
  else
    say "window check skipped: Xvfb, xdotool or ImageMagick's import is missing"
  fi
fi

[ "$identity" -eq 0 ] || say "QuarnSetup.exe lacks part of its identity (see above)"
[ "$release" -eq 0 ] || say "the release build check failed (see above)"
[ "$tests" -eq 0 ] && [ "$identity" -eq 0 ] && [ "$release" -eq 0 ] && [ "$window" -eq 0 ]
