#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh              regular build in build/
#   BUILD_DIR=... ./test.sh  another build folder
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KIV_CMAKE_ARGS:-}
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
