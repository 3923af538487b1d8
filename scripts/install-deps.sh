#!/usr/bin/env bash
# Installs the Debian packages of the given lists (scripts/packages.txt when none is given) that
# are not yet installed. Usage: scripts/install-deps.sh [package-list ...]
# On macOS the dependencies come from Homebrew instead (scripts/install-deps-macos.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ "$(uname -s)" == "Darwin" ]]; then
  exec "$here/install-deps-macos.sh" "$@"
fi
lists=("$@")
[[ ${#lists[@]} -gt 0 ]] || lists=("$here/packages.txt")
missing=()
for list in "${lists[@]}"; do
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done < "$list"
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    cat >&2 <<MESSAGE
These Debian packages are missing: ${missing[*]}
Installing them needs root, and sudo is not installed. Install them as root, for example with
  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'
then run this command again.
MESSAGE
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
