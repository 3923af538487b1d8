#!/usr/bin/env bash
# Installs what is missing, builds the signer and opens its window.
# Exit status 3: no display to open the window on (the program is built all the same).
# Settings apply to this run only: KIV_CMAKE_ARGS="-D..." or KIV_* environment variables.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
./scripts/configure.sh dev "$build"
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target kiv-signer
program=$(cat "$build/signer-program")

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
