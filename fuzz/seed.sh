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

# The channel's wire form: a tag byte, then sizes of one byte below 0xfe, else 0xfe and 16 bits
# or 0xff and 32 bits, little endian.
def channel_size(n):
    if n < 0xfe:
        return bytes([n])
    if n <= 0xffff:
        return b'\xfe' + n.to_bytes(2, 'little')
    return b'\xff' + n.to_bytes(4, 'little')

def channel_value(v):
    if v is None:
        return b'\x00'
    if v is True:
        return b'\x01'
    if v is False:
        return b'\x02'
    if isinstance(v, int):
        return b'\x03' + (v & (2**64 - 1)).to_bytes(8, 'little')
    if isinstance(v, float):
        import struct
        return b'\x04' + struct.pack('<d', v)
    if isinstance(v, str):
        raw = v.encode()
        return b'\x05' + channel_size(len(raw)) + raw
    if isinstance(v, list):
        return b'\x06' + channel_size(len(v)) + b''.join(channel_value(x) for x in v)
    return b'\x07' + channel_size(len(v)) + b''.join(
        channel_value(k) + channel_value(x) for k, x in v.items())

def channel_call(method, argument):
    return channel_value(method) + channel_value(argument)

for path in sorted(glob.glob('tests/conformance/*/requests.jsonl')):
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        seeds.append(line.encode())
        try:
            request = json.loads(line)
        except ValueError:
            continue
        for key in ('text', 'request', 'backup', 'psbt', 'signature', 'value', 'address',
                    'destination'):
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
        if target == 'fuzz-channel' and isinstance(request, dict) and 'method' in request:
            seeds.append(channel_call(request['method'], request.get('arguments')))
if target == 'fuzz-channel':
    seeds.append(channel_call('write', {'namespace': 'kiv_production_identity_v1_' + 'a' * 64,
                                        'record': 'AAEC'}))
    seeds.append(channel_call('read', {'namespace': 'kiv_production_identity_v1_' + 'a' * 64}))
    seeds.append(b'\x00' + channel_value('ok'))
    seeds.append(b'\x01' + channel_value('code')[1:] + channel_value('message')[1:] + b'\x00')
if target == 'fuzz-base64':
    seeds += [base64.b64encode(s) for s in seeds[:50]]
for seed in seeds:
    name = hashlib.sha1(seed).hexdigest()
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(seed)
PY
