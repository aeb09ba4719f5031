#!/bin/bash
# A batch of generated sheets, some of whose scanned sides are damaged the way a careless
# scanner or a broken file damages them, run through scanhost and the real Pagewright with the
# peak memory measured. Every readable sheet must give one record; no damaged sheet may give a
# normal record (it is unrecognised or absent).
#
#   damaged_batch.sh BUILD_DIR WORK_DIR [SHEETS] [DAMAGED_PERCENT]
#
# BUILD_DIR holds bin/Pagewright, bin/scanhost and the sheetgen program; WORK_DIR must not exist.
# Damage kinds, in turn: cut short, 300 bytes of coded data overwritten, a header of 699 bytes
# claiming 32767 x 32767 pixels (baseline and progressive), an empty file.
set -euo pipefail
build=$(realpath "$1")
work=$2
sheets=${3:-300}
percent=${4:-5}
[ -e "$work" ] && { echo "$work exists" >&2; exit 3; }
mkdir -p "$work"
work=$(realpath "$work")
sheetgen=$(find "$build/tools/sheetgen" -maxdepth 1 -type f -name sheetgen -perm -u+x | head -1)

"$sheetgen" --out "$work/gen" --seed 18 --sheets "$sheets" --format jpg --student code --noise 2 \
  --skew -0.8:0.8 --shift-x -20:20 --shift-y -20:20 > "$work/sheetgen.log"

uuid=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['Uuid'])" "$work/gen/truth.json")
mkdir -p "$work/templates" "$work/worker" "$work/out"
mv "$work/gen/template" "$work/templates/$uuid"
cp "$build/bin/Pagewright" "$work/worker/Pagewright"
cp "$work/gen/scans/scan.ini" "$work/worker/scan.ini"

# Damages every n-th side (n from the percentage), kind by kind; writes damaged.json.
python3 - "$work/gen/scans" "$sheets" "$percent" "$work/damaged.json" <<'EOF'
import json, os, random, sys
scans, sheets, percent, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
rng = random.Random(18)
sides = sorted(f for f in os.listdir(scans) if f.endswith('.jpg'))
count = max(1, round(len(sides) * percent / 100))
chosen = sorted(rng.sample(range(len(sides)), count))

def header_bomb(data, progressive):
    sos = data.find(b'\xff\xda')
    head = bytearray(data[:sos + 2 + (data[sos + 2] << 8 | data[sos + 3])])
    for marker in (b'\xff\xc0', b'\xff\xc2'):
        at = head.find(marker)
        if at >= 0:
            head[at + 1] = 0xc2 if progressive else 0xc0
            head[at + 5:at + 9] = b'\x7f\xff\x7f\xff'
    return bytes(head[:699]) if len(head) > 699 else bytes(head)

kinds = ['truncated', 'corrupt-entropy', 'header-bomb', 'zero-size', 'progressive-header-bomb']
record = []
for n, idx in enumerate(chosen):
    path = os.path.join(scans, sides[idx])
    data = open(path, 'rb').read()
    kind = kinds[n % len(kinds)]
    if kind == 'truncated':
        data = data[:len(data) * 2 // 5]
    elif kind == 'corrupt-entropy':
        sos = data.find(b'\xff\xda')
        start = sos + 2 + (data[sos + 2] << 8 | data[sos + 3])
        at = start + (len(data) - start) // 2
        data = data[:at] + bytes(rng.randrange(255) for _ in range(300)) + data[at + 300:]
    elif kind == 'header-bomb':
        data = header_bomb(data, False)
    elif kind == 'progressive-header-bomb':
        data = header_bomb(data, True)
    else:
        data = b''
    open(path, 'wb').write(data)
    record.append({'side': idx, 'sheet': idx // 2 + 1, 'file': sides[idx], 'kind': kind, 'bytes': len(data)})
json.dump(record, open(out, 'w'), indent=1)
print(f'{len(record)} of {len(sides)} sides damaged')
EOF

start=$(date +%s)
set +e
/usr/bin/time -v -o "$work/time.txt" "$build/bin/scanhost" --templates "$work/templates" --scan-ini \
  --worker "$work/worker/Pagewright" --out "$work/out" --timeout 3600 > "$work/lines.txt" 2> "$work/log.txt"
rc=$?
set -e
echo "scanhost exit code $rc after $(( $(date +%s) - start )) s"
grep -E "Maximum resident set size|Elapsed" "$work/time.txt"

# Checks the records against the ground truth. A record is normal when its similarity state is
# 50 or more. Each readable sheet must have exactly one record, found by its student number; a
# damaged sheet may have a record only when it is not normal (or carries no readable number).
python3 - "$work/gen/truth.json" "$work/damaged.json" "$work/lines.txt" <<'EOF'
import json, sys
truth = json.load(open(sys.argv[1]))
damaged = {d['sheet'] for d in json.load(open(sys.argv[2]))}
lines = [l.split() for l in open(sys.argv[3]) if l.strip()]
sheets = truth['Sheets']
numbers = {s['StudentNumber']: i + 1 for i, s in enumerate(sheets)}
good = {n for n in range(1, len(sheets) + 1) if n not in damaged}
seen, damaged_normal, unknown = {}, [], 0
for f in lines:
    if len(f) < 5:
        unknown += 1
        continue
    seq, key, sim, stno, total = f[:5]
    sheet = numbers.get(stno)
    if sheet is None:
        unknown += 1
        continue
    if sheet in damaged:
        if int(sim) >= 50:
            damaged_normal.append((sheet, ' '.join(f)))
        continue
    seen[sheet] = seen.get(sheet, 0) + 1
missing = sorted(good - set(seen))
twice = sorted(s for s, c in seen.items() if c > 1)
print(f'records {len(lines)}; readable sheets {len(good)}, missing a record {len(missing)} {missing[:10]},'
      f' more than one {twice[:10]}; damaged sheets {len(damaged)}, given a normal record {len(damaged_normal)}'
      f' {damaged_normal[:3]}; records without a known student number {unknown}')
ok = not missing and not twice and not damaged_normal
print('PASS' if ok else 'FAIL')
sys.exit(0 if ok else 1)
EOF
