#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh                  regular build in build/
#   ./test.sh --sanitize       every test with address and undefined-behaviour sanitizers,
#                              in build-sanitize/
#   ./test.sh --sanitize-core  the same for the tests below the screens only (label "core")
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
target=all
selection=()
case "${1:-}" in
  --sanitize | --sanitize-core)
    build=${BUILD_DIR:-build-sanitize}
    settings=(-DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF)
    if [[ "$1" == "--sanitize-core" ]]; then
      target=kiv-core-check
      selection=(-L core)
    fi
    ;;
  "") ;;
  *) echo "usage: ./test.sh [--sanitize | --sanitize-core]" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja "${settings[@]}" ${KIV_CMAKE_ARGS:-}
cmake --build "$build" --parallel --target "$target"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "${selection[@]}"
