#!/usr/bin/env bash
# The Windows lane: cross-compiles with MinGW-w64 and runs the test suite under
# Wine in a fresh Wine prefix that is removed afterwards.
#   scripts/windows-lane.sh [build-dir] [ctest arguments...]
# e.g. scripts/windows-lane.sh build/me-windows -R platform
# A full run (no ctest arguments) also opens QuarnSetup.exe under Wine in a
# private Xvfb, when there is one, with OpenGL 3 and again with OpenGL 2 only,
# and keeps screenshots as <build-dir>/wine-window.png and wine-window-opengl2.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_dir=${1:-build/windows}
[ $# -eq 0 ] || shift
jobs=2

say() { echo "windows-lane: $*" >&2; }
source scripts/private-display.sh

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
# Windows ships Microsoft YaHei and Malgun Gothic in its fonts folder; Wine does
# not. Debian's faces for the same scripts stand in under the names the program
# looks for, so that Chinese, Japanese and Korean messages can be drawn here too.
fonts_folder=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts_folder"
cp /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf "$fonts_folder/msyh.ttc"
cp /usr/share/fonts/truetype/lexi/LexiGulim.ttf "$fonts_folder/malgun.ttf"

# A test that hangs under Wine (a window or console waiting for input) must
# not hold the lane for long; the slowest test takes well under a minute.
tests=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 "$@" </dev/null || tests=$?

# The program's window under Wine: it must appear, draw its first frame and
# close with exit code 0 when asked to (Alt+F4); its screenshot is kept as
# <build-dir>/NAME.png. Extra VAR=value arguments go into Wine's environment.
# Bounded: at most about three minutes.
window_check() {  # what NAME [VAR=value...]
  local what=$1 name=$2
  shift 2
  local shot=$build_dir/$name.png log=$build_dir/$name.log app_pid window="" waited colour="" result=0
  rm -f "$shot"
  : >"$log"
  if ! start_private_display 1280x800 "$log"; then
    say "$what: Xvfb did not start (see $log)"
    return 1
  fi
  (env "$@" wine "$build_dir/src/QuarnSetup.exe" </dev/null >>"$log" 2>&1) &
  app_pid=$!
  for waited in $(seq 1 90); do
    window=$(xdotool search --name '^Quarn Setup$' 2>/dev/null | head -n1) || true
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 1
  done
  if [ -z "$window" ]; then
    say "$what: no window titled \"Quarn Setup\" appeared (see $log)"
    result=1
  else
    # The first frame: the window's fill.
    for waited in $(seq 1 30); do
      colour=$(import -window "$window" -crop 1x1+5+400 txt:- 2>/dev/null | grep -o 'srgb([0-9,]*)') || true
      [ "$colour" = "srgb(13,13,18)" ] && break
      sleep 1
    done
    import -window root "$shot" || result=1
    if [ "$colour" != "srgb(13,13,18)" ]; then
      say "$what: the window was not drawn (its fill reads ${colour:-nothing}; see $log)"
      result=1
    fi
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
  kill "$app_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  stop_private_display
  return "$result"
}

window=0
if [ $# -eq 0 ]; then
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
    window_check "window check" wine-window || window=1
    # A driver that offers no OpenGL 3 context (the host's Mesa told to offer 2.1
    # at most): the legacy context and the OpenGL2 renderer draw the window.
    window_check "OpenGL 2 window check" wine-window-opengl2 MESA_GL_VERSION_OVERRIDE=2.1 || window=1
  else
    say "window check skipped: Xvfb, xdotool or ImageMagick's import is missing"
  fi
fi

[ "$identity" -eq 0 ] || say "QuarnSetup.exe lacks part of its identity (see above)"
[ "$tests" -eq 0 ] && [ "$identity" -eq 0 ] && [ "$window" -eq 0 ]
