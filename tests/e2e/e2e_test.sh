#!/usr/bin/env bash
# The real program, end to end, as a user runs it: opened in a private Xvfb,
# driven with xdotool (tick, untick, Install, wait for the summary, Close)
# against a local HTTPS server, on a machine of its own. Each case checks what
# the user would: the files in every Blender version and in the extension
# folder, the registry values, the exit code, and the summary read back from a
# screenshot by its colours.
#   Linux lane: the program with its own HOME and XDG folders; its stand-in
#               registry is a file there.
#   Wine lane:  QuarnSetup.exe in a Wine prefix made for this test; AppData,
#               Program Files and the registry (read with "wine reg query") are
#               that prefix's.
# Agent installers and agent tools are stand-ins of ours, placed where the
# program looks for them (see "Agent stand-ins" in user_machine.sh, which holds
# the machine and the window's helpers).
# Usage: e2e_test.sh linux|wine PROGRAM SITE_DIR PORT SCREENSHOT_DIR STAND_IN_TOOL HOLD_TOOL
# HOLD_TOOL (Wine lane; "none" on Linux) plays another program that holds a folder
# open without share-delete, as virus scanners and the search indexer do.
set -euo pipefail
lane=$1
program=$2
site=$3
port=$4
shots=$5
stand_in_tool=$6
hold_tool=${7:-none}
source "$(dirname "$0")/user_machine.sh"

# ---- The cases -------------------------------------------------------------------

# Both plugin rows start ticked on this machine; the three agents are ticked too.
# Install puts everything in and ends at "Done." with the manual steps (four for
# the plugins, the closing hint, and any sign-in left to do by hand); the window
# closes with exit code 0.
case_name=everything
"$py" "$here/download_server.py" case "$site" good
fresh_machine
start_program
expect_pixel 300 140 "33,26,48" "the After Effects card, ticked at start" &&
  expect_pixel 300 193 "33,26,48" "the Blender card, ticked at start"
for y in 310 363 416; do
  click 300 "$y"
  expect_pixel 300 "$y" "33,26,48" "an agent card, ticked"
done
if install_and_wait; then
  # The log box holds the end of the run: no X or ! line (every sign-in
  # succeeds against the stand-ins), "Done." (an OK-coloured
  # line), the heading in muted, then the steps.
  expect_log '^[ASMT]*SM+T{4,}$' "not \"Done.\" and the manual steps after a run without a problem or warning"
fi
close_with_button
expect_addon_in_every_version
expect_extension
expect_agents

# A package whose digest is not the manifest's: its phase fails and nothing of it
# is unpacked; the other target is installed; one problem.
case_name=wrong-digest
"$py" "$here/download_server.py" case "$site" digest
fresh_machine
start_program
if install_and_wait; then
  expect_log '^ASAM*S+AM*F+WMT{2,}$' "not After Effects installed, one X line for Blender and the summary"
fi
close_with_button
expect_no_addon
expect_extension

# The download server is down: the manifest is tried four times in all (a muted
# line before each try after the first), then one X line, the summary, no manual
# steps, nothing installed. Only Blender is ticked: After Effects is unticked first.
case_name=server-down
"$py" "$here/download_server.py" stop "$site"
fresh_machine
start_program
click 300 140
expect_pixel 300 140 "23,24,32" "the After Effects card, unticked"
if install_and_wait; then
  expect_log '^AM{3}F+W$' "not the manifest step, three retry lines, one X line and the summary alone"
fi
close_with_button
"$py" "$here/download_server.py" up "$site"
expect_no_addon
expect_no_extension

# A download server that was broken into: its manifest names a Blender package of
# its own (with that package's true digest) under the good manifest's signature,
# or carries no signature at all. The run ends at the manifest with one X line and
# the summary; nothing is installed and nothing is written under the user's folders.
for case_name in tampered unsigned; do
  "$py" "$here/download_server.py" case "$site" "$case_name"
  fresh_machine
  touch "$work/before-run"
  sleep 1  # modification times in whole seconds on some file systems
  start_program
  if install_and_wait; then
    expect_log '^AF+W$' "not the manifest step, one X line and the summary alone"
  fi
  close_with_button
  expect_no_addon
  expect_no_extension
  written=$(find "$profile" "$roaming" "$local_data" "$program_files" -newer "$work/before-run" \
    -not -path '*/AppData/Local/Temp*' 2>/dev/null | sort -u)
  [ -z "$written" ] || fail "the refused run wrote under the user's folders: $written"
done

# An archive with an entry that climbs out of its folder: the Blender phase fails,
# nothing lands beside (or in) the add-ons folders; After Effects is installed.
case_name=unsafe-archive
"$py" "$here/download_server.py" case "$site" unsafe
fresh_machine
start_program
if install_and_wait; then
  expect_log '^ASAM*S+AM*W+F+WMT{2,}$' "not a warning for each version, the phase's X line and the summary"
fi
close_with_button
# The entries before the unsafe one went into a staging folder, removed with it:
# no add-on folder, and nothing beside the add-ons folders.
escaped=$(find "$roaming" "$program_files" -name 'quarn-escaped*' 2>/dev/null)
[ -z "$escaped" ] || fail "the archive wrote outside its folder: $escaped"
expect_no_addon
staged=$(find "$blender" -name '.quarn_blender.quarn-setup-*' 2>/dev/null)
[ -z "$staged" ] || fail "a staging folder was left behind: $staged"
expect_extension

# Blender is open (Linux lane: a process of that image name on the program's
# machine): its phase fails with one X line, After Effects is still installed.
if [ "$lane" = linux ]; then
  case_name=blender-open
  "$py" "$here/download_server.py" case "$site" good
  fresh_machine
  cp /bin/sleep "$work/blender.exe"
  start_program "$work/blender.exe"
  if install_and_wait; then
    expect_log '^ASAM*S+F+WMT{2,}$' "not After Effects installed, one X line for Blender and the summary"
  fi
  close_with_button
  expect_no_addon
  expect_extension
fi

# A second copy started while the first runs (a double-click during a slow start):
# it ends with 0 within two seconds without a window of its own, and the first
# window stays. Which window is in front Xvfb cannot show without a window manager;
# the call that brings it forward is tested on its own (tests/platform/only_copy_test.cpp).
case_name=second-copy
"$py" "$here/download_server.py" case "$site" good
fresh_machine
start_program
started=$(date +%s%N)
second=0
if [ "$lane" = linux ]; then
  timeout 20 env PATH=/usr/bin:/bin "$program" </dev/null >"$work/second.out" 2>&1 || second=$?
else
  timeout 20 wine "$program" </dev/null >"$work/second.out" 2>&1 || second=$?
fi
took=$((($(date +%s%N) - started) / 1000000))
[ "$second" -eq 0 ] || fail "the second copy ended with $second, not 0 ($(tail -3 "$work/second.out"))"
[ "$took" -le 2000 ] || fail "the second copy took $took ms to end"
windows=$(xdotool search --onlyvisible --name '^Quarn Setup$' | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows titled Quarn Setup after the second copy, not the first one's alone"
kill -0 "$app_pid" 2>/dev/null || fail "the first copy ended when the second started"
close_with_window_manager

# Another program (a virus scanner, the search indexer) holds the installed add-on's
# folder in Blender 4.2 without share-delete from before Install until about two
# seconds after the run reaches it: the run waits, says so in a detail line between
# the two versions' OK lines, and replaces the add-on. Held for longer than the
# run's budget: that version's "could not replace" warning, and its old add-on as it
# was. Wine refuses a folder's rename only while the folder itself is held so.
old_addon() {  # VERSION
  local addon=$blender/$1/scripts/addons/quarn_blender
  mkdir -p "$addon"
  printf 'bl_info = {"name": "Quarn", "version": (0, 0, 1)}\n' >"$addon/__init__.py"
  cp "$addon/__init__.py" "$work/old-init.py"
}
hold() {  # PATH: held until $work/release is removed
  : >"$work/release"
  : >"$work/hold.out"
  wine "$hold_tool" "$(winepath -w "$1")" "$(winepath -w "$work/release")" </dev/null >"$work/hold.out" 2>&1 &
  hold_pid=$!
  local deadline=$((SECONDS + 60))
  until grep -q held "$work/hold.out"; do
    [ $SECONDS -lt $deadline ] && kill -0 "$hold_pid" 2>/dev/null ||
      abort "the holding program did not hold $1: $(cat "$work/hold.out")"
    sleep 0.2
  done
}
release_after_reaching() {  # PATH SECONDS: the hold ends that long after PATH appears
  local deadline=$((SECONDS + 180))
  until [ -e "$1" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  sleep "$2"
  rm -f "$work/release"
}
expect_nothing_of_ours_beside() {  # FOLDER
  local left
  left=$(find "$1" -maxdepth 1 -name '.*.quarn-setup-*' 2>/dev/null)
  [ -z "$left" ] || fail "a staging or set-aside folder was left behind: $left"
}
if [ "$lane" = wine ]; then
  addons=$blender/4.2/scripts/addons
  case_name=held-for-a-moment
  "$py" "$here/download_server.py" case "$site" good
  fresh_machine
  old_addon 4.2
  start_program
  click 300 140  # Blender alone
  hold "$addons/quarn_blender"
  release_after_reaching "$addons/.quarn_blender.quarn-setup-staging" 2 &
  if install_and_wait; then
    # The version held (4.2, the second) has the waiting line above its OK line.
    expect_log '^ASAM*SM+SSM+T{2,}$' "not the waiting line between the two versions' OK lines, then \"Done.\""
  fi
  rm -f "$work/release"
  wait "$hold_pid" || true
  close_with_button
  expect_addon_in_every_version
  expect_nothing_of_ours_beside "$addons"

  case_name=held-past-the-budget
  fresh_machine
  old_addon 4.2
  start_program
  click 300 140
  hold "$addons/quarn_blender"
  if install_and_wait; then
    expect_log '^ASAM*SM+W+' "not the waiting line and a warning for the held version"
  fi
  rm -f "$work/release"
  wait "$hold_pid" || true
  close_with_button
  cmp -s "$addons/quarn_blender/__init__.py" "$work/old-init.py" || fail "the held version's old add-on changed"
  [ "$(ls -A "$addons/quarn_blender")" = "__init__.py" ] || fail "the held add-on folder holds more than it did"
  expect_nothing_of_ours_beside "$addons"

  # The Cursor agent's version folder, left by an earlier install of the same
  # version that stopped before its launchers were placed (so the agent is not
  # found), held while the run replaces it: the run waits, then places the package.
  case_name=cursor-version-held
  fresh_machine
  versions=$local_data/cursor-agent/versions
  mkdir -p "$versions/2025.01.01-demo"
  printf 'old\r\n' >"$versions/2025.01.01-demo/left-by-an-earlier-run.txt"
  start_program
  click 300 140
  click 300 193
  click 300 416
  hold "$versions/2025.01.01-demo"
  release_after_reaching "$versions/dist-package" 2 &
  if install_and_wait; then
    expect_log '^AS(A[ASMTW]*)+SM+T+$' "not a run without a problem that ends at \"Done.\""
  fi
  rm -f "$work/release"
  wait "$hold_pid" || true
  close_with_button
  [ -f "$local_data/cursor-agent/cursor-agent.cmd" ] || fail "the Cursor agent was not placed"
  [ ! -e "$versions/2025.01.01-demo/left-by-an-earlier-run.txt" ] ||
    fail "the held version folder was not replaced"
  [ ! -e "$versions/dist-package" ] || fail "the unpacked package was left beside the version folder"
fi

# The window closed in the middle of a download: the program ends at once with
# exit code 0 and leaves no process behind; the add-on was not installed.
case_name=closed-mid-download
"$py" "$here/download_server.py" case "$site" slow
fresh_machine
start_program
click 300 140
expect_pixel 300 140 "23,24,32" "the After Effects card, unticked"
click 87 645
expect_pixel 300 193 "13,13,18" "the log box where the cards were"
# The slow package takes about twelve seconds; the manifest is read within one.
sleep 3
kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window was closed"
[ "$(pixel 130 640)" != "192,132,252" ] || fail "the run had ended (Close shown) before the window was closed"
close_with_window_manager
expect_no_addon

# Codex's batch file in a search path folder whose name holds Latin, Cyrillic and
# CJK letters: its card says installed at start, and only its card. Nothing is
# installed; the window is closed on the selection screen.
case_name=agent-on-search-path
"$py" "$here/download_server.py" case "$site" good
fresh_machine
on_path="$work/on-path/Übersetzer Кириллица 山田"
rm -rf "$work/on-path"
mkdir -p "$on_path"
printf '@exit /b 0\r\n' >"$on_path/codex.cmd"
if [ "$lane" = linux ]; then
  extra_search_folder=$on_path
else
  extra_search_folder=$(winepath -w "$on_path")
fi
start_program
extra_search_folder=""
screenshot "$work/agents.ppm"
convert "$work/agents.ppm" "$shots/$case_name.png"
for card in "Claude Code:292:not found" "Codex:345:installed" "Cursor:398:not found"; do
  IFS=: read -r name y expected <<<"$card"
  seen=$("$py" "$here/read_window.py" badge "$work/agents.ppm" "$y")
  [ "$seen" = "$expected" ] || fail "the $name card says $seen, not $expected (see $shots/$case_name.png)"
done
close_with_window_manager
expect_no_addon

[ "$failed" -eq 0 ] || exit 1
echo "end-to-end test passed ($lane)"
