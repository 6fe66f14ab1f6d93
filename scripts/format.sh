#!/usr/bin/env bash
# Lays out the C++ of src/, tests/ and bench/ as .clang-format says, in place.
#   scripts/format.sh           reformat every file
#   scripts/format.sh --check   change nothing; fail, naming the files, when one is not laid out so
# The layout is clang-format 14's (Debian 12); another version may lay out a few lines differently.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format
command -v clang-format-14 >/dev/null && format=clang-format-14
command -v "$format" >/dev/null || { echo "format: clang-format is missing; run scripts/deps-linux.sh" >&2; exit 1; }

mapfile -t files < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "${1:-}" != --check ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi

report=$("$format" --dry-run --Werror --style=file "${files[@]}" 2>&1) && {
  echo "format: ${#files[@]} files laid out as .clang-format says"
  exit 0
}
mapfile -t unformatted < <(grep -oE '^[^: ]+:[0-9]+:[0-9]+: (warning|error)' <<<"$report" | cut -d: -f1 | sort -u)
echo "format: ${#unformatted[@]} file(s) not laid out as .clang-format says:" >&2
printf '  %s\n' "${unformatted[@]}" >&2
head -n 12 <<<"$report" >&2
echo "format: to fix them, run: bash scripts/format.sh" >&2
exit 1
