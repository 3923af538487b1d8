#!/usr/bin/env bash
# The install step on macOS: checks for the Xcode command-line tools and Homebrew, installs the
# formulae of the Brewfile that are missing (`brew bundle`) and checks for zxcvbn, which has no
# formula. It downloads nothing by itself beyond what Homebrew installs; whatever else is
# missing, it says how to get and stops.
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

if [[ ! -f "$kiv_zxcvbn_prefix/include/zxcvbn.h" && ! -f "$(brew --prefix)/include/zxcvbn.h" ]]; then
  cat >&2 <<MESSAGE
The zxcvbn library (password strength) is missing, and Homebrew has no formula for it. Build it
from its source into $kiv_zxcvbn_prefix (a static library, so nothing more to bundle):
  git clone --branch v2.5 https://github.com/tsyrogit/zxcvbn-c
  scripts/build-zxcvbn.sh zxcvbn-c
then run this command again. ZXCVBN_PREFIX names another folder for it.
MESSAGE
  exit 1
fi
