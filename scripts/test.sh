#!/usr/bin/env bash
# Checks the C++ layout, builds both lanes and runs every test: Linux natively
# (and clang-tidy over its sources), Linux again under AddressSanitizer +
# UndefinedBehaviorSanitizer, and Windows under Wine.
# Ends with one line that adds up the CTest tests of all three runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps-linux.sh

jobs=$(nproc)
mkdir -p build
results=build/test-results.log
: >"$results"

echo "== Format"
bash scripts/format.sh --check

# Each lane is defined once, in CMakePresets.json.
echo "== Linux lane"
cmake --preset linux
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" | tee -a "$results"

echo "== Static analysis"
bash scripts/tidy.sh build/linux

echo "== Linux lane, sanitizers"
cmake --preset linux-asan
cmake --build --preset linux-asan -j "$jobs"
ctest --preset linux-asan -j "$jobs" | tee -a "$results"

echo "== Windows lane"
bash scripts/windows-lane.sh 2>&1 | tee -a "$results"

# "N% tests passed, F tests failed out of T", once per run.
awk '/tests passed, [0-9]+ tests? failed out of/ { failed += $4; total += $NF }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$results"
