#!/usr/bin/env bash
# Runs kiv-bench once and prints each speed target beside its reference in the same run (the
# floor or the raw library) and their ratio, as a Markdown table.
# Usage: bench/report.sh [min_time seconds, default 0.5; about a minute]   (BUILD_DIR picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
min_time=${1:-0.5}
bench="$build/bin/kiv-bench"
if [[ ! -x "$bench" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KIV_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" --parallel --target kiv-bench
fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
"$bench" --benchmark_format=json --benchmark_min_time="$min_time" >"$results" 2>/dev/null
python3 - "$results" <<'PY'
import json, sys

data = json.load(open(sys.argv[1]))
scale = {'ns': 1e-3, 'us': 1.0, 'ms': 1e3, 's': 1e6}  # to microseconds
runs = {}
for b in data['benchmarks']:
    if b.get('run_type', 'iteration') != 'iteration':
        continue
    # Fixed iteration counts add "/iterations:N" to the name; the table uses the bare name.
    name = '/'.join(p for p in b['name'].split('/') if not p.startswith('iterations:'))
    runs[name] = b

def us(name):
    b = runs.get(name)
    if b is None or b.get('error_occurred'):
        return None
    return b['real_time'] * scale[b['time_unit']]

def mbps(name):
    b = runs.get(name)
    if b is None or 'bytes_per_second' not in b:
        return None
    return b['bytes_per_second'] / 1e6

def counter(name, key):
    b = runs.get(name)
    return None if b is None or key not in b else b[key]

def time_text(v):
    if v is None:
        return 'n/a'
    return f'{v / 1e3:.2f} ms' if v >= 1000 else f'{v:.2f} µs'

def ratio(a, b):
    return 'n/a' if a is None or b is None or b == 0 else f'{a / b:.2f}×'

rows = []
def timed(target, name, reference, ref_name, note=''):
    a, b = us(name), us(ref_name) if ref_name else None
    rows.append((target, f'{time_text(a)} ({name})',
                 f'{time_text(b)} ({ref_name})' if ref_name else '—',
                 ratio(a, b) if ref_name else '—', note))

timed('Contract parse vs floor', 'BM_ContractParse', None, 'BM_ContractParseFloor')
timed('Funding parse vs floor', 'BM_FundingParse', None, 'BM_FundingParseFloor')
timed('Payout parse vs floor', 'BM_SpendParse', None, 'BM_SpendParseFloor')
timed('Payout sign vs floor', 'BM_SpendSign', None, 'BM_SpendSignFloor')
timed('Payout parse and sign', 'BM_SpendParseAndSign', None, None)
a, b = us('BM_TransferParsePayout'), us('BM_TransferPayoutReviewAlone')
rows.append(('Transfer parse vs payout review', f'{time_text(a)} (BM_TransferParsePayout)',
             f'{time_text(b)} (BM_TransferPayoutReviewAlone)', ratio(a, b),
             'envelope work ' + (time_text(a - b) if a is not None and b is not None else 'n/a')))
m = mbps('BM_PsbtParseSerializeAtCeiling')
rows.append(('PSBT parse+serialize at ceiling',
             f'{time_text(us("BM_PsbtParseSerializeAtCeiling"))}, '
             + ('n/a' if m is None else f'{m:.1f} MB/s'), '—', '—',
             f'{counter("BM_PsbtParseSerializeAtCeiling", "chars") or 0:.0f} chars'))
timed('PSBT parse, review and sign', 'BM_PsbtParseReviewSign', None, None)
timed('Withdrawal parse 100000 vs 10000', 'BM_WithdrawalParse/100000', None,
      'BM_WithdrawalParse/10000', 'parent transaction bytes; 10× input')
timed('Withdrawal sign', 'BM_WithdrawalSign', None, None)
for name, ref in (('BM_Digest', 'BM_Sha256Alone'), ('BM_CanonicalWrite', 'BM_Sha256Alone'),
                  ('BM_CompactWrite', 'BM_Sha256Alone'), ('BM_JsonRead', 'BM_RawBoostJsonParse')):
    a, b = mbps(name), mbps(ref)
    label = {'BM_Digest': 'Digest throughput', 'BM_CanonicalWrite': 'Canonical write',
             'BM_CompactWrite': 'Compact write', 'BM_JsonRead': 'JSON read vs Boost parse'}[name]
    rows.append((label, 'n/a' if a is None else f'{a:.1f} MB/s ({name})',
                 'n/a' if b is None else f'{b:.1f} MB/s ({ref})',
                 'n/a' if a is None or b is None or b == 0 else f'{a / b:.2f}× speed',
                 f'time {ratio(us(name), us(ref))}'))
timed('ECDSA sign vs raw', 'BM_EcdsaSign', None, 'BM_RawSecp256k1SignGrindVerify')
timed('Verify vs raw', 'BM_Verify', None, 'BM_RawSecp256k1Verify')
timed('Scrypt vs raw libsodium', 'BM_Scrypt', None, 'BM_RawSodiumScrypt')
timed('Scrypt vs raw OpenSSL', 'BM_Scrypt', None, 'BM_RawOpenSslScrypt')
timed('Scrypt derivation (identity)', 'BM_ScryptDerivation', None, None)
for name, label in (('BM_SessionUnlock', 'Unlock over one derivation'),
                    ('BM_SessionVerifyRecovery', 'verifyRecovery over two derivations')):
    over, gap = counter(name, 'overMs'), counter(name, 'longestGapMs')
    rows.append((label, 'n/a' if over is None else f'{over:.2f} ms over ({name})',
                 f'{time_text(us(name))} wall', '—',
                 'n/a' if gap is None else f'longest event-loop gap {gap:.2f} ms'))
for name, label in (('BM_SessionCreate', 'Create'), ('BM_SessionRestoreEmpty', 'Restore')):
    gap = counter(name, 'longestGapMs')
    rows.append((label, f'{time_text(us(name))} ({name})', '—', '—',
                 'n/a' if gap is None else f'longest event-loop gap {gap:.2f} ms'))
peak = counter('BM_UnlockPeakMemory', 'peakAboveIdleMiB')
rows.append(('Unlock peak memory', 'n/a' if peak is None else f'{peak:.1f} MiB above idle',
             '—', '—', ''))

print('| Target | Figure | Reference | Ratio | Note |')
print('|---|---|---|---|---|')
for row in rows:
    print('| ' + ' | '.join(row) + ' |')
context = data.get('context', {})
print(f"\n{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
      f"{context.get('library_build_type', '?')} benchmark library, "
      f"{context.get('date', '')}")
PY
