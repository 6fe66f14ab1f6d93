#!/usr/bin/env bash
# CTest's emulator on the Windows lane: runs one Windows program under Wine in
# the WINEPREFIX that scripts/windows-lane.sh made for this run.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run.sh: WINEPREFIX names no prepared Wine prefix; run the tests through scripts/windows-lane.sh" >&2
  exit 2
fi
export WINEDEBUG=-all
# No Mono or Gecko download prompts.
export WINEDLLOVERRIDES="mscoree=;mshtml="
exec wine "$@" </dev/null
