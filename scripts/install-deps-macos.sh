#!/usr/bin/env bash
# The install step on macOS: checks for the Xcode command-line tools and Homebrew, installs the
# formulae of the Brewfile that are missing (`brew bundle`) and checks for zxcvbn, which has no
# formula (its pinned source release is fetched and built once). Whatever it cannot install by
# itself, it says how to get and stops.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/macos.sh
. "$here/macos.sh"
if [[ $# -gt 0 ]]; then
  cat >&2 <<MESSAGE
The package lists ($*) name Debian packages; on macOS the Brewfile holds the dependencies,
and only the regular build and tests are supported.
MESSAGE
  exit 1
fi

if ! xcode-select -p >/dev/null 2>&1; then
  cat >&2 <<'MESSAGE'
The Xcode command-line tools (compiler, linker, codesign, otool) are not installed. Install
them with
  xcode-select --install
(a system dialog asks to confirm), then run this command again.
MESSAGE
  exit 1
fi

if ! command -v brew >/dev/null 2>&1; then
  for brew in /opt/homebrew/bin/brew /usr/local/bin/brew; do
    if [[ -x "$brew" ]]; then
      cat >&2 <<MESSAGE
Homebrew is installed in $(dirname "$(dirname "$brew")") but brew is not on the PATH. Add it,
for example with
  eval "\$($brew shellenv)"
then run this command again.
MESSAGE
      exit 1
    fi
  done
  cat >&2 <<'MESSAGE'
Homebrew is not installed; it provides the libraries and tools the build needs (Brewfile).
Install it as https://brew.sh describes, then run this command again.
MESSAGE
  exit 1
fi

brewfile=$(cd "$here/.." && pwd)/Brewfile
if ! brew bundle check --file="$brewfile" >/dev/null 2>&1; then
  echo "Installing the missing Homebrew formulae of $brewfile"
  brew bundle install --file="$brewfile"
fi

# zxcvbn has no formula: fetch the pinned release of its source once and build it into the prefix
# that configure.sh hands to CMake.
if [[ ! -f "$kiv_zxcvbn_prefix/include/zxcvbn.h" && ! -f "$(brew --prefix)/include/zxcvbn.h" ]]; then
  echo "Building the zxcvbn library (no Homebrew formula) into $kiv_zxcvbn_prefix"
  source_folder=$(mktemp -d "${TMPDIR:-/tmp}/kiv-zxcvbn-source.XXXXXX")
  trap 'rm -rf "$source_folder"' EXIT
  git clone --quiet --depth 1 --branch v2.5 https://github.com/tsyrogit/zxcvbn-c "$source_folder"
  "$here/build-zxcvbn.sh" "$source_folder"
fi
