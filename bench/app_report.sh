#!/usr/bin/env bash
# The desktop program's figures as Markdown tables, from a Release build, inside a private
# desktop (tests/window/desktop.sh): start to first frame against kiv-app-bare (interleaved
# pairs, min and median), and the longest event-loop gap of each step in the real window with
# real key and mouse events against the 8 ms budget (min, median and max over the runs), with
# the window thread's processor time within that gap (median), which a busy shared machine
# stretches less than the gap itself. Both on all cores and pinned to two (taskset -c 0,1).
# Usage: bench/app_report.sh [runs, default 5] [start pairs, default 15]
#        (BUILD_DIR picks the build folder, default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release}
runs=${1:-5}
pairs=${2:-15}
if [[ ! -x "$build/bin/kiv-app-bench" || ! -x "$build/bin/kiv-app-bare" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${KIV_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target kiv-app-bench kiv-app-bare
fi
bench=$(realpath "$build/bin/kiv-app-bench")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for cores in all 0,1; do
  pin=()
  [[ $cores == all ]] || pin=(taskset -c "$cores")
  tests/window/desktop.sh "${pin[@]}" "$bench" --start "$pairs" >"$out/start-$cores.md"
  for ((i = 1; i <= runs; i++)); do
    tests/window/desktop.sh "${pin[@]}" "$bench" --window >"$out/window-$cores-$i.md"
  done
done

python3 - "$out" "$runs" <<'PY'
import glob, os, re, statistics, sys

out, runs = sys.argv[1], int(sys.argv[2])
for cores, label in (('all', 'all cores'), ('0,1', 'pinned to 2 cores (taskset -c 0,1)')):
    print(f'## Start, {label}\n')
    print(open(os.path.join(out, f'start-{cores}.md')).read())
    steps = {}
    order = []
    for path in sorted(glob.glob(os.path.join(out, f'window-{cores}-*.md'))):
        for line in open(path):
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if len(cells) != 6 or not cells[1].endswith(' ms'):
                continue
            step = cells[0]
            if step not in steps:
                steps[step] = {'gap': [], 'cpu': [], 'key': [], 'alone': []}
                order.append(step)
            steps[step]['gap'].append(float(cells[1].split()[0]))
            steps[step]['cpu'].append(float(cells[2].split()[0]))
            m = re.match(r'([\d.]+) / ([\d.]+) ms', cells[4])
            if m:
                steps[step]['key'].append(float(m.group(1)))
            if cells[5].endswith(' ms'):
                steps[step]['alone'].append(float(cells[5].split()[0]))
    print(f'## Longest event-loop gap per step, {label}, {runs} runs\n')
    print('Reference: the 8 ms budget of a frame; for a review, also the same review alone '
          '(parse and display text, fastest of 5, median over the runs), the document work of '
          'that step (the payout panel checks its fields at rest on a worker, so its review does '
          'this work before the click); for the paste of a request, the rows "..., Qt alone": '
          'the same text pasted by the same key into Qt\'s own plain text field of the same size, '
          'font, wrapping and scroll bar. Per keystroke: the median over the keys of the '
          'longest gap after each key, median over the runs. Its processor time: the window '
          'thread\'s processor time within the longest gap, median over the runs.\n')
    print('| step | min | median | max | its processor time | runs over 8 ms | per keystroke '
          '| review alone |')
    print('|---|---|---|---|---|---|---|---|')
    for step in order:
        g = steps[step]['gap']
        k = steps[step]['key']
        over = sum(1 for v in g if v > 8)
        key = f'{statistics.median(k):.2f} ms' if k and not step.startswith('paste') else '—'
        a = steps[step]['alone']
        alone = f'{statistics.median(a):.2f} ms' if a else '—'
        cpu = statistics.median(steps[step]['cpu'])
        print(f'| {step} | {min(g):.2f} ms | {statistics.median(g):.2f} ms | {max(g):.2f} ms '
              f'| {cpu:.2f} ms | {over} of {len(g)} | {key} | {alone} |')
    print()
PY
