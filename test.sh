#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh              regular build in build/
#   ./test.sh --sanitize   address and undefined-behaviour sanitizers, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${1:-}" == "--sanitize" ]]; then
  build=${BUILD_DIR:-build-sanitize}
  settings=(-DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF)
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja "${settings[@]}" ${KIV_CMAKE_ARGS:-}
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
