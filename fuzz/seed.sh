#!/usr/bin/env bash
# Seeds a target's corpus folder from the test cases: seed.sh <target> <folder>
set -euo pipefail
target=$1
folder=$2
cd "$(dirname "$0")/.."
python3 - "$target" "$folder" <<'PY'
import glob, json, sys, hashlib, os, base64
target, folder = sys.argv[1], sys.argv[2]
seeds = []
for path in sorted(glob.glob('tests/conformance/*/requests.jsonl')):
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        seeds.append(line.encode())
        try:
            request = json.loads(line)
        except ValueError:
            continue
        for key in ('text', 'request', 'backup', 'psbt', 'signature', 'value'):
            value = request.get(key) if isinstance(request, dict) else None
            if isinstance(value, str):
                seeds.append(value.encode())
            elif value is not None:
                seeds.append(json.dumps(value, separators=(',', ':')).encode())
        for key in ('hex', 'transactionHex', 'parentHex'):
            value = request.get(key) if isinstance(request, dict) else None
            if isinstance(value, str):
                try:
                    seeds.append(bytes.fromhex(value))
                except ValueError:
                    pass
if target == 'fuzz-base64':
    seeds += [base64.b64encode(s) for s in seeds[:50]]
for seed in seeds:
    name = hashlib.sha1(seed).hexdigest()
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(seed)
PY
