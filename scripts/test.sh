#!/usr/bin/env bash
# Builds both lanes and runs every test: Linux natively, Linux again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and Windows under Wine.
# Ends with one line that adds up the CTest tests of all three runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps-linux.sh

jobs=$(nproc)
mkdir -p build
results=build/test-results.log
: >"$results"

echo "== Linux lane"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure -j "$jobs" | tee -a "$results"

echo "== Linux lane, sanitizers"
cmake -S . -B build/linux-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON
cmake --build build/linux-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/linux-asan --output-on-failure -j "$jobs" | tee -a "$results"

echo "== Windows lane"
bash scripts/windows-lane.sh 2>&1 | tee -a "$results"

# "N% tests passed, F tests failed out of T", once per run.
awk '/tests passed, [0-9]+ tests? failed out of/ { failed += $4; total += $NF }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$results"
