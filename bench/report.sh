#!/usr/bin/env bash
# Runs kiv-bench with every speed target beside its reference as interleaved pairs (target,
# reference, target, reference, ... in one process), repeated, and prints a Markdown table per
# CPU setting: min and median of each side, the ratio of the medians (and of the minima), and
# what the reference is. Then the same figures with the benchmark pinned to two cores
# (taskset -c 0,1), as on a small machine.
# Usage: bench/report.sh [rounds, default 5] [min_time seconds per run, default 0.2]
#   BUILD_DIR picks the build folder (default build-release, the release preset);
#   KIV_BENCH names another kiv-bench binary (for example one built before a change);
#   KIV_BENCH_FILTER narrows the benchmarks (a Google Benchmark regular expression).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release}
rounds=${1:-5}
min_time=${2:-0.2}
filter=${KIV_BENCH_FILTER:-.}
bench=${KIV_BENCH:-$build/bin/kiv-bench}
if [[ ! -x "$bench" ]]; then
  cmake --preset release >/dev/null
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target kiv-bench
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # output file, then the command prefix
  local out=$1
  shift
  KIV_BENCH_ROUNDS=$rounds "$@" "$bench" --benchmark_format=json --benchmark_filter="$filter" \
    --benchmark_min_time="$min_time" >"$out" 2>/dev/null
}

run "$work/all.json"
if command -v taskset >/dev/null; then
  run "$work/two.json" taskset -c 0,1
fi

python3 - "$work" <<'PY'
import json, os, statistics, sys

standard = {'real_time', 'cpu_time', 'iterations', 'repetitions', 'repetition_index',
            'threads', 'per_family_instance_index', 'family_index', 'bytes_per_second', 'chars',
            'items_per_second'}
scale = {'ns': 1e-3, 'us': 1.0, 'ms': 1e3, 's': 1e6}  # to microseconds

def time_text(v):
    if v is None:
        return 'n/a'
    return f'{v / 1e3:.2f} ms' if v >= 1000 else f'{v:.1f} µs'

def table(path, title):
    data = json.load(open(path))
    pairs, singles, notes, order = {}, {}, {}, []
    for b in data['benchmarks']:
        if b.get('run_type', 'iteration') != 'iteration' or b.get('error_occurred'):
            continue
        t = b['real_time'] * scale[b['time_unit']]
        label = b.get('label', '')
        parts = label.split('|', 2)
        if len(parts) == 3 and parts[1] in ('target', 'reference'):
            name, side, reference = parts
            if name not in pairs:
                pairs[name] = {'target': [], 'reference': [], 'what': reference}
                order.append(name)
            pairs[name][side].append(t)
        else:
            name = '/'.join(p for p in b['name'].split('/') if not p.startswith('iterations:'))
            singles.setdefault(name, []).append(t)
            extra = {k: v for k, v in b.items() if k not in standard and isinstance(v, float)}
            notes[name] = ', '.join(f'{k} {v:.2f}' for k, v in extra.items())
    ctx = data.get('context', {})
    print(f'## {title}\n')
    print(f"{ctx.get('num_cpus', '?')} CPUs on the machine (the library counts them all, pinned "
          f"or not), "
          f"{ctx.get('library_build_type', '?')} benchmark library, {ctx.get('date', '')}; "
          f"{len(next(iter(pairs.values()))['target']) if pairs else 0} interleaved runs per side.\n")
    print('| Target | min | median | Reference | min | median | ratio (median) | ratio (min) |')
    print('|---|---|---|---|---|---|---|---|')
    for name in order:
        p = pairs[name]
        a, b = p['target'], p['reference']
        if not a or not b:
            continue
        ma, mb = statistics.median(a), statistics.median(b)
        print(f'| {name} | {time_text(min(a))} | {time_text(ma)} | {p["what"]} | '
              f'{time_text(min(b))} | {time_text(mb)} | {ma / mb:.2f}× | {min(a) / min(b):.2f}× |')
    if singles:
        print('\n| Without a reference | min | median | runs | counters |')
        print('|---|---|---|---|---|')
        for name, v in singles.items():
            print(f'| {name} | {time_text(min(v))} | {time_text(statistics.median(v))} | '
                  f'{len(v)} | {notes.get(name, "")} |')
    print()

work = sys.argv[1]
table(os.path.join(work, 'all.json'), 'All cores')
two = os.path.join(work, 'two.json')
if os.path.exists(two):
    table(two, 'Pinned to two cores (taskset -c 0,1)')
PY
