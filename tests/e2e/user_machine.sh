#!/usr/bin/env bash
# Sourced by the scripts that run the real program as a user does (e2e_test.sh,
# bench/soak/exit_soak.sh): a private Xvfb, the local HTTPS server, a machine of
# the program's own (Linux: HOME and XDG folders; Wine: a prefix made for the run),
# the agent stand-ins, and the window driven with xdotool and read from
# screenshots. The sourcing script sets lane, program, site, port, shots and
# stand_in_tool (as e2e_test.sh's arguments name them).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# Debian's Python, with python3-xlib.
py=/usr/bin/python3
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-e2e.XXXXXX")
app_pid=""
source "$root/scripts/private-display.sh"

cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  "$py" "$here/download_server.py" stop "$site" || true
  if [ "$lane" = wine ]; then
    wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
case_name=""
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failed=1
}
# Ends the whole test: what follows could not be told apart from this fault.
abort() {
  echo "FAIL [$case_name]: $*" >&2
  exit 1
}

"$py" "$here/download_server.py" start "$site" "$port"
start_private_display 1280x1024 "$work/xvfb.log" || abort "no private X server: $(cat "$work/xvfb.log")"

# ---- The user's machine ------------------------------------------------------

# Waits until every process of the test's Wine prefix has ended; Wine's own
# services end a few seconds after the last program.
settle_wine() {
  timeout 60 wineserver -w
}

if [ "$lane" = linux ]; then
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
  export ProgramFiles="$work/home/Program Files"
  roaming=$XDG_CONFIG_HOME
  local_data=$XDG_DATA_HOME
  profile=$HOME
  program_files=$ProgramFiles
  local_shown=$local_data
  # A process namespace keeps other tests' "blender.exe" out of the process check.
  namespace=()
  if unshare --pid --fork --mount-proc true 2>/dev/null; then
    namespace=(unshare --pid --fork --mount-proc --kill-child)
  elif unshare -r --pid --fork --mount-proc true 2>/dev/null; then
    namespace=(unshare -r --pid --fork --mount-proc --kill-child)
  fi
else
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  # Made after the display: a prefix first started without one has no display driver.
  wineboot -i </dev/null >"$work/wineboot.log" 2>&1 || abort "wineboot failed: $(tail -5 "$work/wineboot.log")"
  wine winecfg -v win10 </dev/null >>"$work/wineboot.log" 2>&1
  # A crash is reported on stderr (the program's output here), not in a dialog
  # that would wait for a click.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
  settle_wine || abort "Wine's own processes did not settle after the prefix was made"
  folder() { wine cmd /c "echo %$1%" </dev/null 2>/dev/null | tr -d '\r'; }
  unix_folder() { local path; path=$(winepath -u "$1"); echo "${path%/}"; }
  roaming_shown=$(folder APPDATA)
  local_shown=$(folder LOCALAPPDATA)
  profile_shown=$(folder USERPROFILE)
  roaming=$(unix_folder "$roaming_shown")
  local_data=$(unix_folder "$local_shown")
  profile=$(unix_folder "$profile_shown")
  program_files="$WINEPREFIX/drive_c/Program Files"
  [ -d "$roaming" ] && [ -d "$local_data" ] || abort "the prefix has no AppData folders ($roaming, $local_data)"
fi

# ---- Agent stand-ins --------------------------------------------------------------
# The good case serves the demo's Cursor-style install script and package
# (scripts/demo-agent-stand-ins.sh). On the Linux lane the demo's stand-ins play
# PowerShell and the command interpreter (found through SystemRoot and ComSpec, as
# on Windows) and install its stand-in agents; the search path holds no real agent.
# Under Wine the tests' stand-in program (tests/agents/helpers/fake_tool.cpp) is
# PowerShell where Windows keeps it, npm on the search path for the real command
# interpreter, and the Claude Code agent; Codex is a batch file that exits 0.
# The last argument is the profile whose earlier agents it removes and whose
# stand-in registry it seeds: the sandbox's, never the real one's.
agent_stand_ins() {
  local sandbox_profile=$work/no-profile
  [ "$lane" = wine ] || sandbox_profile=$HOME
  bash "$root/scripts/demo-agent-stand-ins.sh" "$site/www/good" "https://localhost:$port" "$work/agents" \
    "$sandbox_profile" >/dev/null
}
agent_stand_ins
if [ "$lane" = wine ]; then
  stand_ins=$WINEPREFIX/drive_c/e2e-stand-ins
  powershell=$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0
  mkdir -p "$stand_ins/bin" "$stand_ins/tools" "$powershell"
  cp "$stand_in_tool" "$powershell/powershell.exe"
  cp "$stand_in_tool" "$stand_ins/bin/npm.exe"
  cp "$stand_in_tool" "$stand_ins/tools/agent.exe"
  printf '@exit /b 0\r\n' >"$stand_ins/tools/codex.cmd"
  export WINEPATH='C:\e2e-stand-ins\bin'
  export QUARN_FAKE_POWERSHELL_COPY_FROM='C:\e2e-stand-ins\tools\agent.exe'
  export QUARN_FAKE_POWERSHELL_COPY_TO="$profile_shown\.local\bin\claude.exe"
  export QUARN_FAKE_NPM_COPY_FROM='C:\e2e-stand-ins\tools\codex.cmd'
  export QUARN_FAKE_NPM_COPY_TO="$roaming_shown\npm\codex.cmd"
fi
blender=$roaming/Blender\ Foundation/Blender
extension=$roaming/Adobe/CEP/extensions/com.quarn.after-effects-plugin

# Two Blender versions and After Effects, nothing of ours installed, no registry values.
# No agent installed; the user's Path as a new account has it.
fresh_machine() {
  rm -rf "$roaming/Blender Foundation" "$roaming/Adobe" "$program_files/Adobe"
  mkdir -p "$blender/3.6" "$blender/4.2" "$program_files/Adobe/Adobe After Effects 2024"
  rm -rf "$profile/.local/bin/claude.exe" "$roaming/npm" "$local_data/cursor-agent"
  if [ "$lane" = linux ]; then
    rm -rf "$roaming/quarn-setup-registry"
    agent_stand_ins
  else
    wine reg delete 'HKCU\Software\Adobe' /f </dev/null >/dev/null 2>&1 || true
    wine reg delete 'HKCU\Environment' /v Path /f </dev/null >/dev/null 2>&1 || true
    settle_wine || abort "Wine's processes did not end after the registry was reset"
  fi
}

# A value of the current user's registry as "TYPE text" (REG_SZ, REG_EXPAND_SZ),
# or nothing when it is not set.
reg_value() {  # KEY NAME
  if [ "$lane" = linux ]; then
    "$py" - "$roaming/quarn-setup-registry/current-user" "$1" "$2" <<'PY'
import sys
types = {"1": "REG_SZ", "2": "REG_EXPAND_SZ"}
key = None
try:
    lines = open(sys.argv[1]).read().splitlines()
except OSError:
    lines = []
for line in lines:
    fields = line.split(" ")
    if fields[0] == "key":
        key = fields[1]
    elif fields[0] == "value" and key is not None and key.lower() == sys.argv[2].lower() \
            and fields[1].lower() == sys.argv[3].lower():
        text = bytes.fromhex(fields[3]).decode("utf-16-le").rstrip("\0")
        print(types.get(fields[2], "type" + fields[2]), text)
PY
  else
    wine reg query "HKCU\\$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
      sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)\$/\1 \2/Ip"
  fi
}

# ---- The window ----------------------------------------------------------------

# The window's client area on the screen: "x0 y0", from its fill colour.
origin=""
screenshot() {  # FILE.ppm
  timeout 30 import -window root "$work/screen.png" && convert "$work/screen.png" -depth 8 "$1"
}
pixel() {  # x y, in the window
  timeout 30 import -window root -crop "1x1+$((ox + $1))+$((oy + $2))" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9,]*\)).*/\1/p'
}
expect_pixel() {  # x y r,g,b what seconds
  local seen deadline=$((SECONDS + ${5:-30}))
  while :; do
    seen=$(pixel "$1" "$2")
    [ "$seen" = "$3" ] && return 0
    [ $SECONDS -lt $deadline ] || { fail "$4 at $1,$2 is ${seen:-unreadable}, expected $3"; return 1; }
    sleep 0.3
  done
}
click() {  # x y, in the window
  xdotool mousemove $((ox + $1)) $((oy + $2)) sleep 0.2 click 1 sleep 0.3
  xdotool mousemove $((ox + 690)) $((oy + 300))  # off the cards: no hover left behind
}

# A folder the program's search path holds besides the machine's own, when set.
extra_search_folder=""
start_program() {  # [running-image]
  : >"$work/out"
  rm -f "$work/leftover"
  if [ "$lane" = linux ]; then
    env "PATH=/usr/bin:/bin${extra_search_folder:+:$extra_search_folder}" SystemRoot="$work/agents/system-root" ComSpec="$work/agents/system-root/cmd.exe" \
      "${namespace[@]}" setsid "$here/machine.sh" "$work/leftover" "$program" ${1:+"$1"} >"$work/out" 2>&1 &
  else
    # The folder's name reaches Wine through the environment, in UTF-8.
    env LC_CTYPE=C.UTF-8 WINEPATH="$WINEPATH${extra_search_folder:+;$extra_search_folder}" \
      wine "$program" </dev/null >"$work/out" 2>&1 &
  fi
  app_pid=$!
  # A loaded machine and Wine start slowly: wait for the first frame, the window's
  # fill with the Install button on its bottom row.
  local deadline=$((SECONDS + 120)) box
  while [ $SECONDS -lt $deadline ]; do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      local status=0
      wait "$app_pid" || status=$?
      abort "the program ended at start with exit code $status: $(cat "$work/out")"
    fi
    if xdotool search --onlyvisible --name '^Quarn Setup$' >/dev/null 2>&1 && screenshot "$work/start.ppm" &&
      box=$("$py" "$here/read_window.py" origin "$work/start.ppm"); then
      read -r ox oy <<<"$box"
      sleep 0.5
      return 0
    fi
    sleep 0.5
  done
  abort "no window titled Quarn Setup showed its first frame"
}

# Install, then the summary: the Close button in place of the spinner row.
install_and_wait() {
  click 87 645
  expect_pixel 300 193 "13,13,18" "the log box where the cards were" || return 1
  expect_pixel 130 640 "192,132,252" "the Close button at the end of the run" 180 || return 1
  sleep 0.5
  screenshot "$work/summary.ppm"
  convert "$work/summary.ppm" "$shots/$case_name.png"
  log=$("$py" "$here/read_window.py" log "$work/summary.ppm") || fail "no log box on the summary screen"
  echo "[$case_name] log lines by colour: $log"
}

expect_log() {  # regex what
  [[ "$log" =~ $1 ]] || fail "$2: the log read $log (see $shots/$case_name.png)"
}

# Close (the button, or the window manager's close request), then the exit code
# and no process of the program left.
wait_for_exit() {  # what
  local deadline=$((SECONDS + 30)) status
  while kill -0 "$app_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { fail "the program did not end after $1"; return 1; }
    sleep 0.2
  done
  set +e
  wait "$app_pid"
  status=$?
  set -e
  app_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with $status after $1, not 0 ($(tail -3 "$work/out"))"
  if [ "$lane" = linux ]; then
    [ ! -s "$work/leftover" ] || fail "processes outlived the program: $(tr '\n' ' ' <"$work/leftover")"
  else
    ! grep -q 'Unhandled' "$work/out" || fail "the program crashed after $1: $(grep -A12 'Unhandled' "$work/out")"
    settle_wine || fail "a Wine process outlived the program"
  fi
}
close_with_button() {
  click 80 636
  wait_for_exit "Close was pressed"
}
close_with_window_manager() {
  local window
  window=$(xdotool search --onlyvisible --name '^Quarn Setup$' | head -n 1)
  "$py" "$here/../window/close_request.py" "$window"
  wait_for_exit "its window was closed"
}

# ---- What was installed ------------------------------------------------------

expect_addon_in_every_version() {
  local version
  for version in 3.6 4.2; do
    cmp -s "$blender/$version/scripts/addons/quarn_blender/__init__.py" "$work/blender-init.py" ||
      fail "Blender $version has no Quarn add-on"
  done
}
expect_no_addon() {
  local version
  for version in 3.6 4.2; do
    [ ! -e "$blender/$version/scripts/addons/quarn_blender" ] || fail "Blender $version got an add-on folder"
  done
}
expect_extension() {
  [ -f "$extension/CSXS/manifest.xml" ] && [ -f "$extension/index.html" ] ||
    fail "the After Effects extension is not in $extension"
  local n value
  for n in 11 12; do
    value=$(reg_value "Software\\Adobe\\CSXS.$n" PlayerDebugMode)
    [ "$value" = "REG_SZ 1" ] || fail "PlayerDebugMode for CSXS.$n reads '$value', not the string 1"
  done
}
# Each agent where the program looks for it, signed in or with its manual step,
# and the Cursor agent's folder on the user's Path.
expect_agents() {
  [ -f "$profile/.local/bin/claude.exe" ] || fail "Claude Code was not installed"
  [ -f "$roaming/npm/codex.cmd" ] || fail "Codex was not installed"
  [ -f "$local_data/cursor-agent/cursor-agent.cmd" ] || fail "the Cursor agent was not placed"
  local path
  path=$(reg_value Environment Path)
  [[ ";${path#* };" == *";$local_shown"[/\\]"cursor-agent;"* ]] ||
    fail "the user's Path does not hold the Cursor agent's folder: '$path'"
}
expect_no_extension() {
  [ ! -e "$extension" ] || fail "the After Effects extension folder exists"
  [ -z "$(reg_value 'Software\Adobe\CSXS.11' PlayerDebugMode)$(reg_value 'Software\Adobe\CSXS.12' PlayerDebugMode)" ] ||
    fail "PlayerDebugMode was set"
}

"$py" - "$work/blender-init.py" <<PY
import sys
sys.path.insert(0, "$here")
from download_server import BLENDER_FILES
open(sys.argv[1], "w").write(BLENDER_FILES["quarn_blender/__init__.py"])
PY

