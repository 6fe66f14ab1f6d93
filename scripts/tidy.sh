#!/usr/bin/env bash
# Static analysis: clang-tidy (Debian 12's, version 14) with .clang-tidy's checks over
# every file of src/ the Linux lane compiles, read from the compile database its
# preset exports. Fails on any finding.
#   scripts/tidy.sh [build-dir (default build/linux)] [source files...]
# src/platform/windows/ is not analysed: the Linux lane does not compile it, and
# clang-tidy needs a file's real compile command.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${1:-build/linux}
[ $# -eq 0 ] || shift

tidy=clang-tidy
command -v clang-tidy-14 >/dev/null && tidy=clang-tidy-14
command -v "$tidy" >/dev/null || { echo "tidy: clang-tidy is missing; run scripts/deps-linux.sh" >&2; exit 1; }
database=$build_dir/compile_commands.json
[ -f "$database" ] || { echo "tidy: no $database; configure the lane first: cmake --preset linux" >&2; exit 1; }

if [ $# -gt 0 ]; then
  sources=("$@")
else
  mapfile -t sources < <(python3 - "$database" "$root/src/" <<'PY'
import json, sys
database, ours = sys.argv[1], sys.argv[2]
print("\n".join(sorted({e["file"] for e in json.load(open(database)) if e["file"].startswith(ours)})))
PY
)
fi
[ ${#sources[@]} -gt 0 ] || { echo "tidy: $database names no file of src/" >&2; exit 1; }

# One clang-tidy a file, as many at a time as there are cores; each prints its findings when done.
report=$build_dir/tidy.log
status=0
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build_dir" --quiet >"$report" 2>&1 || status=$?
sed -i -E '/^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/d' "$report"
if [ "$status" -ne 0 ] || grep -q -E '(warning|error):' "$report"; then
  cat "$report" >&2
  echo "tidy: clang-tidy found problems (above; also in $report)" >&2
  exit 1
fi
echo "tidy: ${#sources[@]} files of src/ analysed, nothing found"
