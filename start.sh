#!/usr/bin/env bash
# Installs what is missing, builds, and starts the signer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KIV_CMAKE_ARGS:-}
cmake --build "$build" --parallel
# The desktop window is not built yet; the document conformance tool is what runs today.
echo "The signer's window is not part of this build yet. Starting the document conformance"
echo "tool: type one JSON request per line (for example {\"op\":\"digest\",\"value\":{}}),"
echo "end with Ctrl-D."
exec "$build/bin/kiv-conformance"
