#!/bin/bash
# Batch throughput: a fixed generated batch (40 two-page sheets, JPEG sides) with a 100-dpi and
# a 200-dpi model, recognised through scanhost and the real Pagewright, bound to 1, 2 and all
# cores. Prints seconds per scanned page and peak resident memory per road, build and core
# count: s/page runs from Pagewright's start to the run's end notice at the host (the batch as a
# teacher waits for it), proc/page to Pagewright's exit, which follows within a fraction of a
# second: scanhost destroys its host window at the run's end, and Pagewright is told so by the
# message layer (builds before that noticed it only by a look once a second, so their proc/page
# ran one to two seconds behind). With OLD set to another build's Pagewright (and MAIN to a
# third), those builds run in the same rounds, in turn with this one and in a changing order (the
# machine's load changes between runs), and the ratios of the medians new/old and new/main are
# printed.
#
#   bench/batch/run.sh BUILD_DIR WORK_DIR
#   OLD=/path/to/old/bin/Pagewright MAIN=/path/to/main/bin/Pagewright ROUNDS=3 SHEETS=40 \
#     CORES="1 2 all" DPIS="100 200" bench/batch/run.sh ...
#
# BUILD_DIR holds bin/Pagewright, bin/scanhost and tools/sheetgen/sheetgen (the batch is made
# by this build's sheetgen and driven by this build's scanhost for both builds). WORK_DIR must
# not exist; it is removed at the end unless KEEP=1. Every run's line count and judged count
# are checked: a run that did not judge every sheet is marked. Needs GNU time, taskset,
# python3.
set -euo pipefail
build=$(realpath "$1")
work=$2
rounds=${ROUNDS:-3}
sheets=${SHEETS:-40}
cores_list=${CORES:-"1 2 all"}
dpis=${DPIS:-"100 200"}
old=${OLD:-}
main=${MAIN:-}
[ -e "$work" ] && { echo "$work exists" >&2; exit 3; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 3; }
command -v taskset > /dev/null || { echo "needs taskset" >&2; exit 3; }
mkdir -p "$work"
work=$(realpath "$work")
sheetgen="$build/tools/sheetgen/sheetgen"
all=$(nproc)

builds=(new)
[ -n "$old" ] && builds+=(old)
[ -n "$main" ] && builds+=(main)

prepare() {  # dpi
  local dpi=$1 dir="$work/m$1"
  mkdir -p "$dir/templates"
  "$sheetgen" --out "$dir/gen" --seed 45 --sheets "$sheets" --pages 2 --model-dpi "$dpi" --format jpg \
    --student code --judge-types 0,1,2,3,5,9 --per-type 2 --noise 2 --skew -1:1 --scale-x 0.98:1.02 \
    --scale-y 0.98:1.02 --shift-x -20:20 --shift-y -20:20 > "$dir/sheetgen.log"
  local uuid
  uuid=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['Uuid'])" "$dir/gen/truth.json")
  mv "$dir/gen/template" "$dir/templates/$uuid"
  for b in "${builds[@]}"; do
    mkdir -p "$dir/$b"
    case $b in
      new) cp "$build/bin/Pagewright" "$dir/$b/Pagewright" ;;
      old) cp "$old" "$dir/$b/Pagewright" ;;
      main) cp "$main" "$dir/$b/Pagewright" ;;
    esac
    cp "$dir/gen/scans/scan.ini" "$dir/$b/scan.ini"
    # Pagewright reads nnPara from its working folder; scanhost starts it in its own.
    cat > "$dir/$b/measured" << 'EOS'
#!/bin/bash
exec /usr/bin/time -f "%e %M %U %S" -o "$PW_TIME_FILE" "$(dirname "$0")/Pagewright" "$@"
EOS
    chmod +x "$dir/$b/measured"
  done
}

# One run: prints "run_seconds peak_kb judged lines rc cpu_seconds process_seconds" (cpu = user +
# system of Pagewright).
runOne() {  # dpi build cores round
  local dpi=$1 b=$2 c=$3 r=$4 dir="$work/m$1"
  local out="$dir/out-$b-$c-$r"
  mkdir -p "$out"
  local bind=()
  [ "$c" != all ] && bind=(taskset -c "0-$((c - 1))")
  set +e
  PW_TIME_FILE="$out/time.txt" PW_MSG_NAMESPACE="batch-bench-$$-$dpi-$b-$c-$r" \
    "${bind[@]}" "$build/bin/scanhost" --templates "$dir/templates" --scan-ini --out "$out" \
    --worker "$dir/$b/measured" --timeout 1800 > "$out/lines.txt" 2> "$out/log.txt"
  local rc=$?
  set -e
  local judged
  judged=$(sed -n 's/.*run ended, \([0-9]*\) sheet(s) judged.*/\1/p' "$out/log.txt" | tail -1)
  local run
  run=$(sed -n 's/.*run ended after \([0-9.]*\) s.*/\1/p' "$out/log.txt" | tail -1)
  local user sys
  read -r secs kb user sys < <(tail -1 "$out/time.txt")
  echo "${run:-$secs} $kb ${judged:--} $(wc -l < "$out/lines.txt") $rc $(python3 -c "print($user + $sys)") $secs"
  [ "${KEEP:-0}" = 1 ] || rm -rf "$out"
}

results="$work/results.txt"
: > "$results"
for dpi in $dpis; do prepare "$dpi"; done
pages=$((sheets * 2))
printf '%-5s %-5s %-4s %-5s %-9s %-9s %-9s %-9s %-8s %s\n' dpi build cores round s/page proc/page cpu/page peak_mb judged note
for r in $(seq 1 "$rounds"); do
  for dpi in $dpis; do
    for c in $cores_list; do
      # The order of the builds turns from round to round.
      n=${#builds[@]}
      order=()
      for i in $(seq 0 $((n - 1))); do order+=("${builds[$(((i + r - 1) % n))]}"); done
      for b in "${order[@]}"; do
        read -r secs kb judged lines rc cpu psecs < <(runOne "$dpi" "$b" "$c" "$r")
        spp=$(python3 -c "print(f'{$secs/$pages:.3f}')")
        ppp=$(python3 -c "print(f'{$psecs/$pages:.3f}')")
        cpp=$(python3 -c "print(f'{$cpu/$pages:.3f}')")
        note=""
        [ "$judged" != "$sheets" ] && note="judged $judged of $sheets"
        [ "$rc" != 0 ] && note="$note scanhost exit $rc"
        printf '%-5s %-5s %-4s %-5s %-9s %-9s %-9s %-9s %-8s %s\n' "$dpi" "$b" "$c" "$r" "$spp" "$ppp" "$cpp" "$((kb / 1024))" "$judged" "$note"
        echo "$dpi $b $c $r $spp $((kb / 1024)) $cpp $ppp" >> "$results"
      done
    done
  done
done

echo
python3 - "$results" "$all" << 'EOP'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
data = {}
for dpi, b, c, r, spp, mb, cpp, ppp in rows:
    data.setdefault((dpi, c, b), []).append((float(spp), int(mb), float(cpp), float(ppp)))
print(f"summary (all = {sys.argv[2]} cores): median s/page [range], median proc s/page, median CPU s/page, peak MB max")
keys = sorted({(d, c) for d, c, _ in data}, key=lambda k: (int(k[0]), 99 if k[1] == 'all' else int(k[1])))
for d, c in keys:
    line = f"{d:>3} dpi {c:>3} cores:"
    med = {}
    cmed = {}
    pmed = {}
    for b in ('new', 'old', 'main'):
        v = data.get((d, c, b))
        if not v: continue
        s = [x for x, _, _, _ in v]
        med[b] = statistics.median(s)
        cmed[b] = statistics.median(x for _, _, x, _ in v)
        pmed[b] = statistics.median(x for _, _, _, x in v)
        line += f"  {b} {med[b]:.3f} [{min(s):.3f}-{max(s):.3f}] proc {pmed[b]:.3f} cpu {cmed[b]:.3f} {max(m for _, m, _, _ in v)} MB"
    for b in ('old', 'main'):
        if b in med and med[b] > 0:
            line += f"  new/{b} {med['new'] / med[b]:.2f}"
            if cmed[b] > 0:
                line += f" (proc {pmed['new'] / pmed[b]:.2f}, cpu {cmed['new'] / cmed[b]:.2f})"
    print(line)
EOP
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
