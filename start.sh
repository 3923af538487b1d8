#!/usr/bin/env bash
# Installs what is missing, builds the signer and opens its window.
#   ./start.sh               build, then run the program (on macOS the one inside its bundle)
#   ./start.sh --build-only  build, print where the program is, and stop (CI, a machine without
#                            a desktop)
# Exit status 3: no display to open the window on (the program is built all the same).
# Settings apply to this run only: KIV_CMAKE_ARGS="-D..." or KIV_* environment variables.
set -euo pipefail
cd "$(dirname "$0")"
build_only=no
case "${1:-}" in
  --build-only) build_only=yes ;;
  "") ;;
  *) echo "usage: ./start.sh [--build-only]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
./scripts/configure.sh dev "$build"
cores=$(nproc 2>/dev/null || sysctl -n hw.ncpu)  # macOS has no nproc
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}" --target kiv-signer
program=$(cat "$build/signer-program")
if [[ "$build_only" == yes ]]; then
  echo "The signer is built: $program"
  exit 0
fi

# A window needs a display. QT_QPA_PLATFORM, when set, names the display system on purpose.
if [[ "$(uname -s)" == "Linux" && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" &&
      -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<MESSAGE
No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set), so the signer's window
cannot open here. The program is built: $program
Run ./start.sh again from a desktop session, or under a virtual display (the xvfb package):
  xvfb-run -a $program
MESSAGE
  exit 3
fi
exec "$program"
