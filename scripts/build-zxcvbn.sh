#!/usr/bin/env bash
# Builds the zxcvbn password-strength library on macOS, where Homebrew has no formula for it,
# from a source folder of its C implementation (the one Debian packages as libzxcvbn), and
# installs its header and a static library into the prefix that scripts/configure.sh passes to
# CMake (ZXCVBN_PREFIX, by default ~/.local/opt/zxcvbn-c). Static, so App carries it and the
# bundle has no further library to ship. It builds for the architectures of the signer's build
# (KIV_OSX_ARCHITECTURES, x86_64 unless set). The install step fetches the source and calls it:
#   git clone --branch v2.5 https://github.com/tsyrogit/zxcvbn-c
#   scripts/build-zxcvbn.sh zxcvbn-c
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/macos.sh
. "$here/macos.sh"
if [[ $# -ne 1 || ! -f "$1/zxcvbn.c" ]]; then
  echo "usage: scripts/build-zxcvbn.sh <zxcvbn-c source folder (holding zxcvbn.c)>" >&2
  exit 2
fi
source=$(cd "$1" && pwd)
arch_flags=()
IFS=';' read -r -a architectures <<<"${KIV_OSX_ARCHITECTURES:-x86_64}"
for architecture in "${architectures[@]}"; do
  arch_flags+=(-arch "$architecture")
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-zxcvbn.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The word lists become a generated header through the project's own generator, which runs here
# and so is built for this machine; only the library is built for the target architectures.
make -C "$source" dict-src.h
cc -O2 -fPIC "${arch_flags[@]}" -I"$source" -c "$source/zxcvbn.c" -o "$work/zxcvbn.o"
# Apple's libtool, not GNU libtool (Homebrew names that one glibtool); unlike ar it takes
# objects of several architectures.
xcrun libtool -static -o "$work/libzxcvbn.a" "$work/zxcvbn.o"
mkdir -p "$kiv_zxcvbn_prefix/include" "$kiv_zxcvbn_prefix/lib"
cp "$source/zxcvbn.h" "$kiv_zxcvbn_prefix/include/"
cp "$work/libzxcvbn.a" "$kiv_zxcvbn_prefix/lib/"
echo "zxcvbn for ${architectures[*]} is in $kiv_zxcvbn_prefix"
