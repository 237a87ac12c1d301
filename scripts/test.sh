#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the core tests there too (SANITIZE_WINDOWS=1: the window tests as well).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build -j2 --output-on-failure

# The window tests under the sanitizers double the build; SANITIZE_WINDOWS=1 adds them.
labels=core
targets=(--target core_tests)
if [ "${SANITIZE_WINDOWS:-0}" = 1 ]; then labels='core|ui'; targets=(); fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON >/dev/null
cmake --build build-asan -j2 "${targets[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j2 -L "$labels" --output-on-failure
