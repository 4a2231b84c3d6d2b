#!/usr/bin/env bash
# Times veska end to end on simulated lines of 20 million measurements in a matrix of
# configurations, beside the floor kernel (decoding and full-mode trigonometry only),
# and prints each configuration's throughput, the floor's around it, their ratio, its
# target and whether it meets it, its peak memory and the checksum of its outputs. The
# last rows time veska-grid and veska-las on the binary configuration's points beside
# their own floor: reading and decoding that file alone (veska-decode-points), and for
# the tiled grid reading and binning its points alone (veska-bin-points).
#
# The lines: the benchmark line over hills with 1000 measurements per scan, and three
# lines over the sea (where the regression against the geoid takes every point) with
# 1000, 500 and 100 measurements per scan at the same 40000 measurements per second.
# Each is simulated once and kept. On each sea line the configurations vary from a base
# (full mode, binary output, geoid grid, regression order 1, no height correction) one
# setting at a time; a mixed configuration on the 500 line sets several at once, and
# its text form runs a second time with its outputs on the ordinary disk.
#
# The work folder is on tmpfs (/dev/shm) when there is one, so that the disk's write
# speed, which this script measures and prints separately, does not stand in for the
# program's. BENCH_DIR overrides the folder; the disk row works in out/bench-disk.
#
# Settings: BENCH_ROUNDS (5), BENCH_QUICK=1 (a subset of the rows, 2 rounds),
# BENCH_ROWS="name ..." (only the named rows; grid and las included).
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$top/${BUILD:-build}" && pwd)
veska=$build/veska
sim=$build/tools/simflight/veska-simflight
floor=$build/bench/veska-floor-kernel
timed=$build/bench/veska-run-timed
grid=$build/tools/grid/veska-grid
las=$build/tools/las/veska-las
decode=$build/bench/veska-decode-points
bin_points=$build/bench/veska-bin-points
reference=$top/bench/reference-outputs.txt
fail() {
  echo "bench/run.sh: $*" >&2
  exit 1
}

# Simulator arguments of each line; the stamp beside a line records them, so a line
# is simulated again only when they change.
declare -A line_args=(
  [line]="--scans 20000 --meas 1000 --scan-rate 40 --truth off --surface hills"
  [sea1000]="--scans 20000 --meas 1000 --scan-rate 40 --truth off --surface sea"
  [sea500]="--scans 40000 --meas 500 --scan-rate 80 --truth off --surface sea"
  [sea100]="--scans 200000 --meas 100 --scan-rate 400 --truth off --surface sea"
)
total=20000000

# The rows. Each takes its line's control input with line 3 (geoid file; 0: none),
# line 4 (point file), line 10 (navg nthin iout_type lattit lrcal icalib lgeoref) and
# line 13 (height correction poly1..poly4) replaced where given; lines 11 and 12 keep
# the simulator's lever arm (0.4, 0.1, 1.2 m) and misalignments.
rows=()
declare -A row_line row_out row_geoid row_opts row_poly row_target row_twin
row() { # name line outfile geoid opts poly target
  rows+=("$1")
  row_line[$1]=$2 row_out[$1]=$3 row_geoid[$1]=$4 row_opts[$1]=$5 row_poly[$1]=$6 row_target[$1]=$7
}
# Targets, as ratios to the floor: full mode binary 0.80, text 0.60, calibration on
# 0.55; averaging and simplified mode take the target of their output form.
bin=0.80 txt=0.60 cal=0.55
poly="0.01 0 0 0"
row binary line line-binary.bpts "" "1 1 2 T F 1 T" "" $bin
row text line line-text.pts "" "1 1 1 T F 1 T" "" $txt
row navg10 line line-navg10.pts "" "10 1 1 T F 1 T" "" $txt
row calibrated line line-cal.bpts "" "1 1 2 T T 1 T" "" $cal
row simplified line line-simple.bpts "" "1 1 2 T F 1 F" "" $bin
for l in sea1000 sea500 sea100; do
  row $l-bin $l $l-bin.bpts "" "1 1 2 T F 1 T" "" $bin
  row $l-txt $l $l-txt.pts "" "1 1 1 T F 1 T" "" $txt
  row $l-nogeoid $l $l-nogeoid.bpts 0 "1 1 2 T F 1 T" "" $bin
  row $l-order0 $l $l-order0.bpts "" "1 1 2 T F 0 T" "" $bin
  row $l-order2 $l $l-order2.bpts "" "1 1 2 T F 2 T" "" $bin
  row $l-order5 $l $l-order5.bpts "" "1 1 2 T F 5 T" "" $bin
  row $l-poly $l $l-poly.bpts "" "1 1 2 T F 1 T" "$poly" $bin
  row $l-navg10 $l $l-navg10.pts "" "10 1 1 T F 1 T" "" $txt
  row $l-cal $l $l-cal.bpts "" "1 1 2 T T 1 T" "" $cal
  row $l-simple $l $l-simple.bpts "" "1 1 2 T F 1 F" "" $bin
done
# 500 measurements per scan, geoid grid, regression order 2, 1 cm height correction.
row sea500-mixed-bin sea500 sea500-mixed-bin.bpts "" "1 1 2 T F 2 T" "$poly" $bin
row sea500-mixed-txt sea500 sea500-mixed-txt.pts "" "1 1 1 T F 2 T" "$poly" $txt
# The same run as its twin on tmpfs, in a folder on the ordinary disk. Its target is
# a ratio to the twin's ratio: within 10% of it.
disk_row=sea500-mixed-txt-disk
row $disk_row sea500 sea500-mixed-txt.pts "" "1 1 1 T F 2 T" "$poly" 0.90
row_twin[$disk_row]=sea500-mixed-txt

rounds=${BENCH_ROUNDS:-5}
if [ -n "${BENCH_ROWS:-}" ]; then
  wanted=$BENCH_ROWS
elif [ "${BENCH_QUICK:-}" = 1 ]; then
  wanted="binary text navg10 calibrated simplified sea100-bin sea500-mixed-bin sea500-mixed-txt"
  rounds=${BENCH_ROUNDS:-2}
else
  wanted="${rows[*]} grid las"
fi
configs="" with_grid=no with_las=no
for c in $wanted; do
  if [ "$c" = grid ]; then
    with_grid=yes
  elif [ "$c" = las ]; then
    with_las=yes
  elif [ -n "${row_line[$c]:-}" ]; then
    configs="$configs $c"
  else
    fail "unknown row in BENCH_ROWS: $c (rows: ${rows[*]} grid las)"
  fi
done
configs=${configs# }
selected() { case " $configs " in *" $1 "*) return 0 ;; esac; return 1; }
if [ $with_grid = yes ] && { [ ! -x "$grid" ] || [ ! -x "$decode" ] || [ ! -x "$bin_points" ]; }; then
  with_grid=skipped
fi
if [ $with_las = yes ] && { [ ! -x "$las" ] || [ ! -x "$decode" ]; }; then
  with_las=skipped
fi
# The rows that read the binary row's points.
points_rows=no
if [ $with_grid = yes ] || [ $with_las = yes ]; then points_rows=yes; fi

if [ -z "${BENCH_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then BENCH_DIR=/dev/shm/veska-bench; else BENCH_DIR=$top/out/bench; fi
fi
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"
work=$PWD
disk_dir=$top/out/bench-disk

# The lines the selected rows need (the grid's points come from the binary row's line).
lines=""
for c in $configs $([ $points_rows = yes ] && echo binary); do
  case " $lines " in *" ${row_line[$c]} "*) ;; *) lines="$lines ${row_line[$c]}" ;; esac
done
declare -A line_md5 same_line
for l in $lines; do
  if [ ! -f "$l.bin" ] || [ ! -f "$l.stamp" ] || [ "$(cat "$l.stamp")" != "${line_args[$l]}" ]; then
    echo "simulating line $l (${line_args[$l]})..."
    # shellcheck disable=SC2086 # the arguments are words
    "$sim" --out . --name "$l" ${line_args[$l]} >/dev/null
    echo "${line_args[$l]}" > "$l.stamp"
  fi
  # Outputs are compared with those of the unoptimised program when the line is the one
  # they were taken on.
  line_md5[$l]=$(md5sum < "$l.bin" | cut -d' ' -f1)
  if [ "${line_md5[$l]}" = "$(awk -v l="$l" '$1 == "line" && $2 == l { print $3 }' "$reference")" ]; then
    same_line[$l]=yes
  else
    same_line[$l]=no
    echo "(line $l is not the one of $reference: its rows' outputs are not compared)"
  fi
done

config() { # row: its control input, from its line's
  awk -v geoid="${row_geoid[$1]}" -v out="${row_out[$1]}" -v opts="${row_opts[$1]}" -v poly="${row_poly[$1]}" '
    NR == 3 && geoid != "" { print geoid; next }
    NR == 4 { print out; next }
    NR == 10 { print opts; next }
    NR == 13 && poly != "" { print poly; next }
    { print }' "${row_line[$1]}.ctl" > "$1.ctl"
}
declare -A run_dir
for c in $configs; do
  config "$c"
  run_dir[$c]=$work
done
if selected $disk_row; then
  # The disk row reads its line from the work folder through links.
  mkdir -p "$disk_dir"
  l=${row_line[$disk_row]}
  for f in "$l.bin" "$l.traj" "$l.geoid"; do ln -sfn "$work/$f" "$disk_dir/$f"; done
  run_dir[$disk_row]=$disk_dir
fi

# The configurations run in turn, `rounds` times over, with the floor measured
# between every two runs, and each configuration's fastest run is compared with the
# fastest floor measured next to one of its runs. On a shared machine the speed
# available drifts and dips for tens of seconds at a time, and only ever slows a
# program down: spreading a configuration's runs over the whole benchmark and taking
# the best of each side compares the two least disturbed measurements.
floor_rate() {
  "$floor" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^name,/ { for (i = 1; i <= NF; i++) if ($i == "items_per_second") col = i; next }
             /floor_kernel/ && col { r = $col } END { printf "%.0f", r }'
}
# Write speed of a folder in MB/s, a file of 512 MiB written and flushed to its disk.
write_speed() {
  dd if=/dev/zero of="$1/ddtest" bs=1M count=512 conv=fsync 2>&1 | tail -1 |
    awk '{ for (i = 1; i <= NF; i++) if ($i == "s,") s = $(i - 1); printf "%.0f", $1 / s / 1e6 }'
  rm -f "$1/ddtest"
}
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a) ? b : a }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# veska-grid on the binary configuration's points, in cells of grid_cell metres; its
# floor is the rate of reading and decoding the same file alone, measured before and
# after each of its runs. In cells of tiled_cell metres the grid is written tile by
# tile, and its floor is reading and binning the points alone, veska-grid's own binning
# without the output.
grid_cell=5
tiled_cell=0.5
grid_points=${row_out[binary]}
# Points of the binary row's file per second: that many points over the seconds given,
# or over those of a floor program run on them (its output into the file named first).
points_per_second() { awk -v n="$(($(stat -c %s "$grid_points") / 18))" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }
floor_points_rate() {
  local out=$1 secs
  shift
  read -r secs _ < <("$timed" /dev/null "$out" . "$@")
  points_per_second "$secs"
}
decode_rate() { floor_points_rate decode.out "$decode" --format binary "$grid_points"; }
bin_rate() { floor_points_rate bin.out "$bin_points" --format binary --cell "$tiled_cell" "$grid_points"; }

if [ $points_rows = yes ] && ! selected binary; then
  # The grid and LAS rows read the binary row's points: when that row is not timed,
  # they are made once here.
  config binary
  "$veska" < binary.ctl > binary.lst 2> binary.err || fail "binary: veska failed: $(head -1 binary.err)"
fi

declare -A best_secs best_floor peak wrote
disk_speed=0
rm -f ./*.sums
floor_now=$(floor_rate)
for round in $(seq "$rounds"); do
  echo "round $round of $rounds: $configs$([ $with_grid = yes ] && echo ' grid')$([ $with_las = yes ] && echo ' las')"
  for c in $configs; do
    dir=${run_dir[$c]}
    out=$dir/${row_out[$c]}
    files=("$out" "$dir/${row_line[$c]}.cen" "$dir/test.out" "$dir/test_pcorr.out")
    # Each run writes its files afresh, as on a new line; freeing the pages of the
    # last run's files is not part of processing this one.
    rm -f "${files[@]}"
    # On the disk, the writeback of earlier files must not fall into this run.
    if [ "$c" = $disk_row ]; then sync; fi
    floor_before=$floor_now
    # veska's warnings go to ROW.err; a failed run ends the benchmark.
    timing=$("$timed" "$c.ctl" "$c.lst" "$dir" "$veska" 2> "$c.err") ||
      fail "$c: veska failed: $(head -1 "$c.err")"
    read -r secs rss <<< "$timing"
    floor_now=$(floor_rate)
    wrote[$c]=$(cat "${files[@]}" | wc -c)
    cat "${files[@]}" "$c.lst" | md5sum | cut -c1-12 >> "$c.sums"
    # The grid row reads the binary row's points; every other output goes once summed.
    if [ "$c" != binary ] || [ $points_rows != yes ]; then rm -f "${files[@]}"; fi
    best_secs[$c]=$(smaller "${best_secs[$c]:-}" "$secs")
    best_floor[$c]=$(larger "$(larger "${best_floor[$c]:-0}" "$floor_before")" "$floor_now")
    peak[$c]=$(larger "${peak[$c]:-0}" "$rss")
    if [ "$c" = $disk_row ]; then disk_speed=$(larger "$disk_speed" "$(write_speed "$disk_dir")"); fi
  done
  if [ $with_grid = yes ]; then
    decode_before=$(decode_rate)
    rm -f line-grid.tif
    read -r secs rss < <("$timed" /dev/null grid.lst . "$grid" --format binary --cell "$grid_cell" "$grid_points" line-grid.tif)
    decode_after=$(decode_rate)
    md5sum < line-grid.tif | cut -c1-12 >> grid.sums
    best_secs[grid]=$(smaller "${best_secs[grid]:-}" "$secs")
    best_floor[grid]=$(larger "$(larger "${best_floor[grid]:-0}" "$decode_before")" "$decode_after")
    peak[grid]=$(larger "${peak[grid]:-0}" "$rss")
    # The same points in cells of tiled_cell metres: more than 50 million cells, written
    # tile by tile as a tiled GeoTIFF, beside binning them alone before and after.
    bin_before=$(bin_rate)
    rm -f line-grid.tif
    read -r secs rss < <("$timed" /dev/null grid-tiled.lst . "$grid" --format binary --cell "$tiled_cell" "$grid_points" line-grid.tif)
    bin_after=$(bin_rate)
    md5sum < line-grid.tif | cut -c1-12 >> grid-tiled.sums
    rm -f line-grid.tif
    best_secs[grid-tiled]=$(smaller "${best_secs[grid-tiled]:-}" "$secs")
    best_floor[grid-tiled]=$(larger "$(larger "${best_floor[grid-tiled]:-0}" "$bin_before")" "$bin_after")
    peak[grid-tiled]=$(larger "${peak[grid-tiled]:-0}" "$rss")
  fi
  if [ $with_las = yes ]; then
    # veska-las in the UTM zone of the points, beside the same floor.
    decode_before=$(decode_rate)
    rm -f line.las
    read -r secs rss < <("$timed" /dev/null las.lst . "$las" --format binary "$grid_points" line.las)
    decode_after=$(decode_rate)
    md5sum < line.las | cut -c1-12 >> las.sums
    rm -f line.las
    best_secs[las]=$(smaller "${best_secs[las]:-}" "$secs")
    best_floor[las]=$(larger "$(larger "${best_floor[las]:-0}" "$decode_before")" "$decode_after")
    peak[las]=$(larger "${peak[las]:-0}" "$rss")
  fi
done

# One checksum when every run wrote the same outputs.
checksum() {
  local sum
  if [ "$(sort -u "$1.sums" | wc -l)" = 1 ]; then sum=$(head -1 "$1.sums"); else sum=VARIES; fi
  rm -f "$1.sums"
  echo "$sum"
}
declare -A ratio
table_row() { printf '%-22s %8s %10s %12s %6s %7s %4s %9s %4s  %-13s %s\n' "$@"; }
echo
table_row row seconds "meas/s" "floor meas/s" ratio target met "peak MiB" mem "outputs (md5)" "as unoptimised"
for c in $configs; do
  secs=${best_secs[$c]}
  rate=$(awk -v n="$total" -v s="$secs" 'BEGIN { printf "%.0f", n / s }')
  ratio[$c]=$(awk -v r="$rate" -v f="${best_floor[$c]}" 'BEGIN { printf "%.2f", r / f }')
  sum=$(checksum "$c")
  verdict=-
  if [ "${same_line[${row_line[$c]}]}" = yes ]; then
    ref=$(awk -v c="$c" '$1 == c { print $2 }' "$reference")
    if [ -z "$ref" ]; then verdict=-; elif [ "$sum" = "$ref" ]; then verdict=same; else verdict=DIFFERENT; fi
  fi
  target=${row_target[$c]} note=""
  against=${ratio[$c]}
  if [ -n "${row_twin[$c]:-}" ]; then
    # The disk row against its twin on tmpfs, each as a ratio to the floor measured
    # next to it, beside the rate the run wrote at and the rate the disk takes.
    target="x$target"
    mbs=$(awk -v b="${wrote[$c]}" -v s="$secs" 'BEGIN { printf "%.0f", b / s / 1e6 }')
    if [ -n "${ratio[${row_twin[$c]}]:-}" ]; then
      against=$(awk -v a="${ratio[$c]}" -v b="${ratio[${row_twin[$c]}]}" 'BEGIN { printf "%.2f", a / b }')
      note="  x$against of ${row_twin[$c]}"
    else
      against=""
      note="  (${row_twin[$c]} not run)"
    fi
    note="$note; wrote $mbs MB/s, the disk takes $disk_speed MB/s"
    if awk -v w="$mbs" -v d="$disk_speed" 'BEGIN { exit !(w >= 0.9 * d) }'; then note="$note: the disk is the limit"; fi
  fi
  met=$(awk -v r="$against" -v t="${target#x}" 'BEGIN { print (r == "") ? "-" : (r + 0 >= t + 0) ? "yes" : "NO" }')
  mib=$(awk -v k="${peak[$c]}" 'BEGIN { printf "%.1f", k / 1024 }')
  mem=$(awk -v m="$mib" 'BEGIN { print (m + 0 <= 40) ? "ok" : "OVER" }')
  table_row "$c" "$secs" "$rate" "${best_floor[$c]}" "${ratio[$c]}" "$target" "$met" "$mib" "$mem" "$sum" \
    "$verdict$note"
done
# A row of a tool on the binary row's points: points per second against its floor, and
# the target of that ratio. The memory bound is veska's: the tools hold their grids and
# GDAL's caches (veska-las a memory constant in the number of points).
points_row() {
  local secs=${best_secs[$1]} rate r met mib
  rate=$(points_per_second "$secs")
  r=$(awk -v r="$rate" -v f="${best_floor[$1]}" 'BEGIN { printf "%.2f", r / f }')
  met=$(awk -v r="$r" -v t="$2" 'BEGIN { print (r >= t) ? "yes" : "NO" }')
  mib=$(awk -v k="${peak[$1]}" 'BEGIN { printf "%.1f", k / 1024 }')
  table_row "$1" "$secs" "$rate" "${best_floor[$1]}" "$r" "$2" "$met" "$mib" - "$(checksum "$1")" -
}
if [ $with_grid = yes ]; then
  points_row grid 0.50        # against reading and decoding the point file alone
  points_row grid-tiled 0.33  # within 3x of reading and binning the points alone
fi
if [ $with_las = yes ]; then points_row las 0.50; fi
echo
echo "each row: best of $rounds runs spread over the benchmark, and of the floor measured next to them"
echo "lines: line (hills, 1000 measurements per scan); seaN (sea, N measurements per scan), 20 million measurements each"
echo "rows on the sea lines: bin is full mode, binary output, geoid grid, regression order 1, no height correction;"
echo "  the others change one setting of it: txt text output, nogeoid no geoid grid, orderN regression order N,"
echo "  poly a height correction of 1 cm (poly1 0.01), navg10 averaging over 10 (text output), cal the calibration"
echo "  correction, simple the simplified mode; mixed: regression order 2 and the 1 cm correction, binary or text"
echo "targets (ratio to the floor): full mode binary >= $bin, text >= $txt, calibration >= $cal; averaging and"
echo "  simplified mode take the target of their output form; veska's peak memory <= 40 MiB"
if selected $disk_row; then
  echo "$disk_row: ${row_twin[$disk_row]} with its outputs in $disk_dir; target: its ratio to the floor"
  echo "  within 10% of ${row_twin[$disk_row]}'s (x0.90), unless the disk's own write speed (dd with fsync) is the limit"
fi
case $with_grid in
  yes)
    echo "grid: veska-grid --cell $grid_cell on the binary points, points/s; its floor reads and decodes the file alone"
    echo "  (veska-decode-points); target >= 0.50 of its floor"
    echo "grid-tiled: the same at --cell $tiled_cell, more than 50 million cells written tile by tile as a tiled"
    echo "  GeoTIFF; its floor reads and bins the points alone (veska-bin-points, veska-grid without the output);"
    echo "  target >= 0.33 of that floor (within 3x)" ;;
  skipped) echo "grid: not timed, veska-grid, veska-decode-points or veska-bin-points is not built (GDAL, Debian package libgdal-dev)" ;;
esac
case $with_las in
  yes)
    echo "las: veska-las (LAS 1.4 in the points' UTM zone) on the binary points, points/s; its floor reads and"
    echo "  decodes the file alone (veska-decode-points); target >= 0.50 of its floor" ;;
  skipped) echo "las: not timed, veska-las or veska-decode-points is not built (PROJ, Debian package libproj-dev)" ;;
esac
echo "write speed of this folder: $(write_speed .) MB/s (dd with fsync)"
