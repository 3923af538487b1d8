#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh                  regular build in build/ (preset dev; KIV_PRESET names another)
#   ./test.sh --sanitize       every test with address and undefined-behaviour sanitizers,
#                              in build-sanitize/ (preset asan)
#   ./test.sh --sanitize-core  the same for the tests below the screens only (label "core")
# Settings apply to this run only: KIV_CMAKE_ARGS="-D..." or KIV_* environment variables.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
preset=${KIV_PRESET:-dev}
build=${BUILD_DIR:-build}
target=all
selection=()
case "${1:-}" in
  --sanitize | --sanitize-core)
    preset=asan
    build=${BUILD_DIR:-build-sanitize}
    if [[ "$1" == "--sanitize-core" ]]; then
      target=kiv-core-check
      selection=(-L core)
    fi
    ;;
  "") ;;
  *) echo "usage: ./test.sh [--sanitize | --sanitize-core]" >&2; exit 2 ;;
esac
./scripts/configure.sh "$preset" "$build"
# macOS has no nproc; its bash (3.2) needs the ${a[@]+...} form for an empty list under set -u.
cores=$(nproc 2>/dev/null || sysctl -n hw.ncpu)
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}" --target "$target"
ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$cores}" \
  ${selection[@]+"${selection[@]}"}
