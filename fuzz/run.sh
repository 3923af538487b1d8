#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given seconds (default 60), seeded
# from the test cases. Usage: fuzz/run.sh [seconds] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
if [[ ! "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz/run.sh: the first argument is the run time in whole seconds, got '$seconds'" >&2
  echo "usage: fuzz/run.sh [seconds] [target ...]" >&2
  exit 2
fi
# The targets are the ones fuzz/CMakeLists.txt declares.
mapfile -t known < <(grep -oE '^kiv_fuzz_target\(fuzz-[a-z0-9-]+' fuzz/CMakeLists.txt | cut -d'(' -f2)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${known[@]}")
for target in "${targets[@]}"; do
  if [[ " ${known[*]} " != *" $target "* ]]; then
    echo "fuzz/run.sh: unknown fuzz target '$target'; the targets are: ${known[*]}" >&2
    exit 2
  fi
done
./scripts/install-deps.sh scripts/packages.txt scripts/packages-fuzz.txt
scripts/configure.sh fuzz build-fuzz >/dev/null
cmake --build build-fuzz --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
mkdir -p fuzz/corpus-work fuzz/artifacts
for target in "${targets[@]}"; do
  corpus=fuzz/corpus-work/$target
  mkdir -p "$corpus"
  fuzz/seed.sh "$target" "$corpus"
  echo "== $target ($seconds s)"
  build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" -max_len=200000 \
    -artifact_prefix=fuzz/artifacts/"$target"- -print_final_stats=1 2>&1 |
    grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|.*cov:)|ERROR|SUMMARY" |
    tail -n 4
done
