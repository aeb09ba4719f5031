#!/bin/bash
# Peak resident memory of Pagewright over generated batches of two-page 200-dpi sheets read
# from a picture folder (scan.ini beside Pagewright, JPEG sides), run through scanhost.
#
#   bench/batch_memory/run.sh BUILD_DIR WORK_DIR [SHEETS ...]      (default sizes: 100 500 1000)
#
# BUILD_DIR holds bin/Pagewright, bin/scanhost and tools/sheetgen/sheetgen; WORK_DIR must not
# exist and is removed at the end unless KEEP=1. Prints one line per batch: sheets, records,
# judged, seconds, peak RSS in MB. Needs /usr/bin/time (GNU time), bc and python3.
set -euo pipefail
build=$(realpath "$1")
work=$2
shift 2
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100 500 1000)
[ -e "$work" ] && { echo "$work exists" >&2; exit 3; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 3; }
mkdir -p "$work"
work=$(realpath "$work")
sheetgen="$build/tools/sheetgen/sheetgen"

printf '%-7s %-8s %-7s %-8s %s\n' sheets records judged seconds peak_rss_mb
for n in "${sizes[@]}"; do
  dir="$work/b$n"
  mkdir -p "$dir/templates" "$dir/worker" "$dir/out"
  "$sheetgen" --out "$dir/gen" --seed 44 --sheets "$n" --model-dpi 200 --format jpg --student code \
    --judge-types 1,2,5,9 --per-type 2 --noise 2 --skew -0.8:0.8 --shift-x -20:20 --shift-y -20:20 > "$dir/sheetgen.log"
  uuid=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['Uuid'])" "$dir/gen/truth.json")
  mv "$dir/gen/template" "$dir/templates/$uuid"
  cp "$build/bin/Pagewright" "$dir/worker/Pagewright"
  cp "$dir/gen/scans/scan.ini" "$dir/worker/scan.ini"
  cat > "$dir/worker/measured" <<'EOS'
#!/bin/bash
exec /usr/bin/time -f "%M" -o "$PW_RSS_FILE" "$(dirname "$0")/Pagewright" "$@"
EOS
  chmod +x "$dir/worker/measured"
  start=$(date +%s.%N)
  set +e
  PW_RSS_FILE="$dir/rss.txt" PW_MSG_NAMESPACE="batch-memory-$$-$n" "$build/bin/scanhost" --templates "$dir/templates" \
    --scan-ini --out "$dir/out" --worker "$dir/worker/measured" --timeout 3600 > "$dir/lines.txt" 2> "$dir/log.txt"
  rc=$?
  set -e
  end=$(date +%s.%N)
  judged=$(sed -n 's/.*run ended, \([0-9]*\) sheet(s) judged.*/\1/p' "$dir/log.txt")
  rss=$(tail -1 "$dir/rss.txt")
  printf '%-7s %-8s %-7s %-8.1f %d%s\n' "$n" "$(wc -l < "$dir/lines.txt")" "${judged:--}" "$(echo "$end - $start" | bc)" \
    "$((rss / 1024))" "$([ $rc -eq 0 ] || echo " (scanhost exit $rc)")"
  [ "${KEEP:-0}" = 1 ] || rm -rf "$dir"
done
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
