#!/usr/bin/env bash
# Installs what is missing, builds the signer and opens its window.
# Exit status 3: no display to open the window on (the program is built all the same).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KIV_CMAKE_ARGS:-}
cmake --build "$build" --parallel --target kiv-signer
program=$(cat "$build/signer-program")

# A window needs a display. QT_QPA_PLATFORM, when set, names the display system on purpose.
if [[ "$(uname -s)" == "Linux" && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" &&
      -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<MESSAGE
No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set), so the signer's window
cannot open here. The program is built: $program
Run ./start.sh again from a desktop session, or under a virtual display:
  xvfb-run -a $program
MESSAGE
  exit 3
fi
exec "$program"
