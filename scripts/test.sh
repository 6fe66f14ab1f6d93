#!/usr/bin/env bash
# Builds both lanes and runs every test: Linux natively, Linux again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps-linux.sh

jobs=$(nproc)

echo "== Linux lane"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure -j "$jobs"

echo "== Linux lane, sanitizers"
cmake -S . -B build/linux-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON
cmake --build build/linux-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/linux-asan --output-on-failure -j "$jobs"

echo "== Windows lane"
bash scripts/windows-lane.sh
