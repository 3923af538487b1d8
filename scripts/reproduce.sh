#!/usr/bin/env bash
# Builds one commit twice, from two exports of it in different folders (one with its build
# folder inside the source, one beside it) one after the other, as a packager builds (Release),
# and compares the program, App and the Debian package byte for byte.
#   scripts/reproduce.sh [commit]        the commit to build, HEAD by default
# KIV_CMAKE_ARGS passes build settings, as for ./test.sh; a release is checked with the
# settings it was built with. Exit status 1: the two builds differ (both are kept for a look).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
# Every time stamp comes from the commit, not from the clock of either build.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
work=$(mktemp -d)

# build <source folder> <build folder>: leaves the package in <build folder>/package and its
# unpacked files in <build folder>/tree.
build() {
  local source=$1 binary=$2
  mkdir -p "$source"
  git archive "$commit" | tar -x -C "$source"
  echo "Building $commit in $binary"
  # shellcheck disable=SC2086
  cmake -S "$source" -B "$binary" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF ${KIV_CMAKE_ARGS:-} >"$binary.log" 2>&1
  cmake --build "$binary" --parallel "$jobs" --target kiv-signer >>"$binary.log" 2>&1
  (cd "$binary" && cpack -G DEB -B "$binary/package") >>"$binary.log" 2>&1
  dpkg-deb --extract "$binary"/package/*.deb "$binary/tree"
}

build "$work/first/kiv-signer" "$work/first/kiv-signer/build"
build "$work/second/source-tree-of-the-signer" "$work/second/out"

# artefact <build folder> <what>: the path of one of the compared files.
artefact() {
  case $2 in
    program) find "$1/tree/usr/bin" -type f ;;
    library) find "$1/tree/usr/lib" -name libApp.so ;;
    package) ls "$1"/package/*.deb ;;
  esac
}

same=yes
printf '%-8s %-64s %-64s\n' "" "first build" "second build"
for what in program library package; do
  first=$(sha256sum "$(artefact "$work/first/kiv-signer/build" "$what")" | cut -d' ' -f1)
  second=$(sha256sum "$(artefact "$work/second/out" "$what")" | cut -d' ' -f1)
  printf '%-8s %s %s\n' "$what" "$first" "$second"
  [[ "$first" == "$second" ]] || same=no
done
if [[ "$same" == yes ]]; then
  echo "Reproducible: both builds of $commit are byte-identical."
  rm -rf "$work"
else
  echo "NOT reproducible: the builds of $commit differ; both are kept in $work" >&2
  exit 1
fi
