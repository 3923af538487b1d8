#!/usr/bin/env bash
# Configures a build folder from a preset with this run's settings only:
#   scripts/configure.sh <preset> <build folder>
# A setting given once would otherwise stay in the folder's cache and decide every later build
# (a refused value, another role). So every cached KIV_* value is dropped first and the defaults
# of cmake/KivSettings.cmake and the preset apply, then the settings given this time:
# KIV_CMAKE_ARGS, and any KIV_* environment variable (KIV_ROLE=buyer ./test.sh) as the value of
# the same name.
set -euo pipefail
preset=$1
build=$2
# `cmake -U` would drop the preset's own values as well, hence the edit of the cache file: each
# KIV_* entry goes with the comment lines above it.
cache=$build/CMakeCache.txt
if [[ -f "$cache" ]]; then
  awk '/^\/\// { comments = comments $0 "\n"; next }
       /^KIV_[A-Za-z0-9_]*(-ADVANCED)?:/ { comments = ""; next }
       { printf "%s", comments; comments = ""; print }' "$cache" >"$cache.new"
  mv "$cache.new" "$cache"
fi
settings=()
# On macOS CMake searches Homebrew's prefixes and the one of zxcvbn (scripts/macos.sh).
if [[ "$(uname -s)" == "Darwin" ]]; then
  # shellcheck source=scripts/macos.sh
  . "$(dirname "$0")/macos.sh"
  settings+=("-DCMAKE_PREFIX_PATH=$(kiv_macos_prefix_path)")
fi
while read -r name; do
  [[ "$name" == KIV_CMAKE_ARGS || "$name" == KIV_PRESET ]] && continue
  settings+=("-D$name=${!name}")
done < <(compgen -e | grep '^KIV_' || true)
# The ${a[@]+...} form expands an empty list under set -u in macOS's bash 3.2 as well.
# shellcheck disable=SC2086
exec cmake --preset "$preset" -B "$build" ${settings[@]+"${settings[@]}"} ${KIV_CMAKE_ARGS:-}
