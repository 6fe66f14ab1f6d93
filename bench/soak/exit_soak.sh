#!/usr/bin/env bash
# Start and close the real program many times in a row, in each of the ways a user
# leaves it, and count how each start ended: a clean exit (code 0, no crash report,
# nothing of the program left running), a crash, a hang (still running 30 s after
# its window was closed) or a leftover process. Not a test: it times nothing and
# runs as long as its cycles take (CI runs a few of each kind through CTest,
# "exit_soak"; the goal is none but clean exits in 200 cycles of each kind under Wine).
#   bench/soak/exit_soak.sh BUILD_DIR [CYCLES] [KINDS]
#   e.g. bench/soak/exit_soak.sh build/windows 200
#        bench/soak/exit_soak.sh build/linux 20 selection,download
# BUILD_DIR is a configured and built lane (scripts/windows-lane.sh or the linux
# preset); the program is its end-to-end build (tests/e2e), pointed at the local
# download server. The Windows lane's runs under Wine in a prefix made for the soak.
# KINDS, in the order run (default all four):
#   selection  closed on the selection screen, nothing pressed
#   download   closed in the middle of a slow download
#   console    closed while the Claude Code installer's console window is open; that
#              console stays with the user, as it would on Windows, and is ended here
#   finished   closed with the Close button after a finished install
# A crashed start's output (Wine's backtrace) is kept in BUILD_DIR/soak/, and for a
# hang a screenshot, the visible windows' names and, under Wine, the backtrace of
# every thread in the prefix, taken before it is ended.
set -euo pipefail
build=$(cd "${1:?usage: exit_soak.sh BUILD_DIR [CYCLES] [KINDS]}" && pwd)
cycles=${2:-20}
kinds=${3:-selection,download,console,finished}

e2e_build=$build/tests/e2e
site=$e2e_build
port=$(sed -n 's/^QUARN_E2E_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -x "$e2e_build/bin/QuarnSetup.exe" ] || [ -f "$e2e_build/bin/QuarnSetup.exe" ]; then
  lane=wine
  program=$e2e_build/bin/QuarnSetup.exe
  stand_in_tool=$build/tests/quarn_fake_tool.exe
else
  lane=linux
  program=$e2e_build/bin/QuarnSetup
  stand_in_tool=$build/tests/quarn_fake_tool
fi
[ -n "$port" ] && [ -f "$program" ] || { echo "exit_soak: $build has no end-to-end build of the program" >&2; exit 2; }
kept=$build/soak
shots=$kept/screenshots
rm -rf "$kept"
mkdir -p "$kept"

source "$(cd "$(dirname "$0")/../.." && pwd)/tests/e2e/user_machine.sh"

# How one start ended, after its window was asked to close.
declare -A count
tally() {  # kind outcome
  count[$1,$2]=$((${count[$1,$2]:-0} + 1))
}

# The installer stand-in that the console kind leaves running, as a user's console would be.
# Under Wine only this soak's prefix counts, so that soaks of two build folders can run side by side.
installer_pids() {
  local pid
  if [ "$lane" = linux ]; then
    pgrep -f "$work/agents/system-root/" || true
  else
    for pid in $(pgrep -f 'WindowsPowerShell.v1.0.powershell.exe'); do
      tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
    done
  fi
  return 0
}
installer_running() {
  [ -n "$(installer_pids)" ]
}
end_installer() {
  local pids
  pids=$(installer_pids)
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
}

# Waits for the program to end and files the start under one outcome.
judge_exit() {  # kind cycle
  local kind=$1 cycle=$2 deadline=$((SECONDS + 30)) status outcome=clean
  while kill -0 "$app_pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      outcome=hang
      break
    fi
    sleep 0.2
  done
  if [ "$outcome" = hang ]; then
    # What was on the screen and where every thread of the prefix stands, before the
    # program is ended: the kept output is all there is to go on afterwards.
    screenshot "$work/hang.ppm" && convert "$work/hang.ppm" "$kept/$kind-$cycle-hang.png" || true
    xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r window; do
      echo "$window $(xdotool getwindowname "$window" 2>/dev/null)"
    done >"$kept/$kind-$cycle-hang-windows.txt" || true
    [ "$lane" = linux ] || timeout 120 winedbg --command "bt all" >"$kept/$kind-$cycle-hang-threads.txt" 2>&1 || true
    kill -9 "$app_pid" 2>/dev/null || true
    [ "$lane" = linux ] || wineserver -k >/dev/null 2>&1 || true
  fi
  set +e
  wait "$app_pid"
  status=$?
  set -e
  app_pid=""
  if [ "$outcome" = clean ]; then
    if grep -qE 'Unhandled|AddressSanitizer|runtime error:' "$work/out" || [ "$status" -ge 128 ]; then
      outcome=crash
    elif [ "$status" -ne 0 ]; then
      outcome=exit-code
    fi
  fi
  if [ "$kind" = console ]; then
    # On the Linux lane the program's process namespace ends with it, the console's stand-in too.
    [ "$lane" = linux ] || installer_running || echo "[$kind $cycle] the installer's console did not stay open" >&2
    end_installer
  fi
  if [ "$lane" = linux ]; then
    # The console's stand-in belongs to the user, not to the program.
    grep -v "$work/agents/" "$work/leftover" >"$work/leftover.program" 2>/dev/null || true
    if [ "$outcome" = clean ] && [ -s "$work/leftover.program" ]; then outcome=leftover; fi
  elif ! timeout 60 wineserver -w; then
    [ "$outcome" != clean ] || outcome=leftover
    wineserver -k >/dev/null 2>&1 || true
  fi
  tally "$kind" "$outcome"
  if [ "$outcome" != clean ]; then
    echo "[$kind $cycle] $outcome (exit code $status)" >&2
    cp "$work/out" "$kept/$kind-$cycle-$outcome.txt"
    [ ! -s "$work/leftover.program" ] || cat "$work/leftover.program" >>"$kept/$kind-$cycle-$outcome.txt"
  fi
}

close_window() {
  local window
  window=$(xdotool search --onlyvisible --name '^Quarn Setup$' | head -n 1)
  "$py" "$here/../window/close_request.py" "$window"
}

# The log box in place of the cards: Install was taken.
wait_for_run() {
  expect_pixel 300 193 "13,13,18" "the log box where the cards were"
}

one_cycle() {  # kind cycle
  local kind=$1 cycle=$2
  case_name="$kind $cycle"
  case $kind in
    selection)
      start_program
      close_window
      ;;
    download)
      start_program
      click 300 140  # After Effects off: the slow Blender package is the one download
      click 87 645
      wait_for_run || true
      sleep 2
      close_window
      ;;
    console)
      rm -f "$profile/.local/bin/claude.exe"
      start_program
      click 300 140
      click 300 193
      click 300 310  # Claude Code alone
      click 87 645
      local deadline=$((SECONDS + 60))
      until installer_running || [ $SECONDS -ge $deadline ]; do sleep 0.3; done
      installer_running || echo "[$kind $cycle] the installer never started" >&2
      close_window
      ;;
    finished)
      start_program
      click 87 645
      expect_pixel 130 640 "192,132,252" "the Close button at the end of the run" 180 || true
      click 80 636
      ;;
  esac
  judge_exit "$kind" "$cycle"
}

fresh_machine
if [ "$lane" = linux ]; then
  # The Claude Code installer's stand-in keeps its console open until it is ended.
  powershell=$work/agents/system-root/System32/WindowsPowerShell/v1.0/powershell.exe
  printf '#!/usr/bin/python3\nimport time\ntime.sleep(600)\n' >"$powershell"
else
  export QUARN_FAKE_POWERSHELL_SECONDS=600
fi

started=$SECONDS
IFS=, read -r -a kind_list <<<"$kinds"
for kind in "${kind_list[@]}"; do
  case $kind in
    selection) ;;
    download) "$py" "$here/download_server.py" case "$site" slow ;;
    console) ;;
    finished) "$py" "$here/download_server.py" case "$site" good ;;
    *) echo "exit_soak: no kind $kind" >&2; exit 2 ;;
  esac
  for cycle in $(seq 1 "$cycles"); do
    one_cycle "$kind" "$cycle"
  done
done

bad=0
printf '\n%-10s %6s %6s %6s %6s %9s %9s   (%s lane, %d s)\n' kind cycles clean crash hang leftover exit-code \
  "$lane" $((SECONDS - started))
for kind in "${kind_list[@]}"; do
  printf '%-10s %6d %6d %6d %6d %9d %9d\n' "$kind" "$cycles" "${count[$kind,clean]:-0}" "${count[$kind,crash]:-0}" \
    "${count[$kind,hang]:-0}" "${count[$kind,leftover]:-0}" "${count[$kind,exit-code]:-0}"
  bad=$((bad + cycles - ${count[$kind,clean]:-0}))
done
[ "$bad" -eq 0 ] || { echo "exit_soak: $bad starts did not end cleanly (outputs in $kept)" >&2; exit 1; }
echo "exit_soak: every start ended cleanly"
