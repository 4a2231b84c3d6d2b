#!/usr/bin/env bash
# Times veska end to end on a simulated line of 20 million measurements in several
# configurations, beside the floor kernel (decoding and full-mode trigonometry only),
# and prints each configuration's throughput, the floor's around it, their ratio, its
# peak memory and the checksum of its outputs. A last row times veska-grid on the
# binary configuration's points beside its own floor, reading and decoding that file
# alone (veska-decode-points).
#
# The work folder is on tmpfs (/dev/shm) when there is one, so that the disk's write
# speed, which this script measures and prints separately, does not stand in for the
# program's. BENCH_DIR overrides the folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$top/${BUILD:-build}" && pwd)
veska=$build/veska
sim=$build/tools/simflight/veska-simflight
floor=$build/bench/veska-floor-kernel
timed=$build/bench/veska-run-timed
grid=$build/tools/grid/veska-grid
decode=$build/bench/veska-decode-points
if [ -z "${BENCH_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then BENCH_DIR=/dev/shm/veska-bench; else BENCH_DIR=$top/out/bench; fi
fi
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"

scans=20000
meas=1000
total=$((scans * meas))
if [ ! -f line.bin ] || [ ! -f line.stamp ] || [ "$(cat line.stamp)" != "$scans x $meas" ]; then
  echo "simulating the benchmark line ($scans scans of $meas measurements)..."
  "$sim" --out . --name line --scans "$scans" --meas "$meas" --scan-rate 40 --truth off --surface hills >/dev/null
  echo "$scans x $meas" > line.stamp
fi

# One control input per configuration: line 4 names the point file, line 10 holds
# navg nthin iout_type lattit lrcal icalib lgeoref.
config() { # name outfile line10
  awk -v out="$2" -v opts="$3" 'NR == 4 { print out; next } NR == 10 { print opts; next } { print }' line.ctl > "$1.ctl"
}
config binary line-binary.bpts "1 1 2 T F 1 T"
config text line-text.pts "1 1 1 T F 1 T"
config navg10 line-navg10.pts "10 1 1 T F 1 T"
config calibrated line-cal.bpts "1 1 2 T T 1 T"
config simplified line-simple.bpts "1 1 2 T F 1 F"

# The configurations run in turn, `rounds` times over, with the floor measured
# between every two runs, and each configuration's fastest run is compared with the
# fastest floor measured next to one of its runs. On a shared machine the speed
# available drifts and dips for tens of seconds at a time, and only ever slows a
# program down: spreading a configuration's runs over the whole benchmark and taking
# the best of each side compares the two least disturbed measurements.
rounds=${BENCH_ROUNDS:-5}
configs="binary text navg10 calibrated simplified"
floor_rate() {
  "$floor" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^name,/ { for (i = 1; i <= NF; i++) if ($i == "items_per_second") col = i; next }
             /floor_kernel/ && col { r = $col } END { printf "%.0f", r }'
}

# Outputs are compared with those of the unoptimised program when the line is the one
# they were taken on.
reference=$top/bench/reference-outputs.txt
if [ "$(md5sum < line.bin | cut -d' ' -f1)" = "$(awk '$1 == "line" { print $2 }' "$reference")" ]; then
  same_line=yes
else
  same_line=no
  echo "(this line is not the one of $reference: outputs are not compared)"
fi

# veska-grid on the binary configuration's points, in cells of grid_cell metres; its
# floor is the rate of reading and decoding the same file alone, measured before and
# after each of its runs.
grid_cell=5
grid_points=line-binary.bpts
decode_rate() {
  local secs
  read -r secs _ < <("$timed" /dev/null decode.out . "$decode" --format binary "$grid_points")
  awk -v n="$(($(stat -c %s "$grid_points") / 18))" -v s="$secs" 'BEGIN { printf "%.0f", n / s }'
}
if [ -x "$grid" ] && [ -x "$decode" ]; then with_grid=yes; else with_grid=no; fi

declare -A best_secs best_floor peak
rm -f ./*.sums
floor_now=$(floor_rate)
for round in $(seq "$rounds"); do
  echo "round $round of $rounds: $configs$([ $with_grid = yes ] && echo ' grid')"
  for c in $configs; do
    out=$(awk 'NR == 4' "$c.ctl")
    # Each run writes its files afresh, as on a new line; freeing the pages of the
    # last run's files is not part of processing this one.
    rm -f "$out" line.cen test.out test_pcorr.out
    floor_before=$floor_now
    read -r secs rss < <("$timed" "$c.ctl" "$c.lst" . "$veska")
    floor_now=$(floor_rate)
    # The outputs of every run are kept for the comparison below.
    cat "$out" line.cen test.out test_pcorr.out "$c.lst" | md5sum | cut -c1-12 >> "$c.sums"
    best_secs[$c]=$(awk -v a="${best_secs[$c]:-}" -v b="$secs" 'BEGIN { print (a == "" || b < a) ? b : a }')
    best_floor[$c]=$(awk -v a="${best_floor[$c]:-0}" -v b="$floor_before" -v c="$floor_now" \
      'BEGIN { m = a; if (b > m) m = b; if (c > m) m = c; print m }')
    peak[$c]=$(awk -v a="${peak[$c]:-0}" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
  done
  if [ $with_grid = yes ]; then
    decode_before=$(decode_rate)
    rm -f line-grid.tif
    read -r secs rss < <("$timed" /dev/null grid.lst . "$grid" --format binary --cell "$grid_cell" "$grid_points" line-grid.tif)
    decode_after=$(decode_rate)
    md5sum < line-grid.tif | cut -c1-12 >> grid.sums
    best_secs[grid]=$(awk -v a="${best_secs[grid]:-}" -v b="$secs" 'BEGIN { print (a == "" || b < a) ? b : a }')
    best_floor[grid]=$(awk -v a="${best_floor[grid]:-0}" -v b="$decode_before" -v c="$decode_after" \
      'BEGIN { m = a; if (b > m) m = b; if (c > m) m = c; print m }')
    peak[grid]=$(awk -v a="${peak[grid]:-0}" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
  fi
done
printf '\n%-12s %12s %14s %14s %8s %10s  %-14s %s\n' configuration "seconds" "meas/s" "floor meas/s" "ratio" "peak MiB" \
  "outputs (md5)" "as unoptimised"
for c in $configs; do
  secs=${best_secs[$c]}
  rate=$(awk -v n="$total" -v s="$secs" 'BEGIN { printf "%.0f", n / s }')
  ratio=$(awk -v r="$rate" -v f="${best_floor[$c]}" 'BEGIN { printf "%.2f", r / f }')
  # One checksum when every run wrote the same outputs.
  if [ "$(sort -u "$c.sums" | wc -l)" = 1 ]; then sum=$(head -1 "$c.sums"); else sum=VARIES; fi
  rm -f "$c.sums"
  verdict=-
  if [ "$same_line" = yes ]; then
    if [ "$sum" = "$(awk -v c="$c" '$1 == c { print $2 }' "$reference")" ]; then verdict=same; else verdict=DIFFERENT; fi
  fi
  printf '%-12s %12s %14s %14s %8s %10.1f  %-14s %s\n' "$c" "$secs" "$rate" "${best_floor[$c]}" "$ratio" \
    "$(awk -v k="${peak[$c]}" 'BEGIN { print k / 1024 }')" "$sum" "$verdict"
done
if [ $with_grid = yes ]; then
  # Points per second, against reading and decoding the point file alone.
  secs=${best_secs[grid]}
  rate=$(awk -v n="$(($(stat -c %s "$grid_points") / 18))" -v s="$secs" 'BEGIN { printf "%.0f", n / s }')
  ratio=$(awk -v r="$rate" -v f="${best_floor[grid]}" 'BEGIN { printf "%.2f", r / f }')
  if [ "$(sort -u grid.sums | wc -l)" = 1 ]; then sum=$(head -1 grid.sums); else sum=VARIES; fi
  rm -f grid.sums
  printf '%-12s %12s %14s %14s %8s %10.1f  %-14s %s\n' grid "$secs" "$rate" "${best_floor[grid]}" "$ratio" \
    "$(awk -v k="${peak[grid]}" 'BEGIN { print k / 1024 }')" "$sum" -
fi
echo
echo "each configuration: best of $rounds runs spread over the benchmark, and of the floor measured next to them"
echo "targets: binary >= 0.75, text >= 0.50 of the floor; peak memory <= 40 MiB"
if [ $with_grid = yes ]; then
  echo "grid: veska-grid --cell $grid_cell on the binary points, points/s; its floor reads and decodes the file alone"
  echo "  (veska-decode-points); target >= 0.50 of its floor"
else
  echo "grid: not timed, veska-grid or veska-decode-points is not built (GDAL, Debian package libgdal-dev)"
fi
dd if=/dev/zero of=ddtest bs=1M count=512 conv=fsync 2>&1 | tail -1 | sed 's/^/write speed of this folder: /'
rm -f ddtest
