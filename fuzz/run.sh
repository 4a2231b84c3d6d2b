#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each one for a bounded time. Any finding (crash, sanitizer report, leak,
# time-out, uncaught exception) fails the script; the input that caused it is left in
# build-fuzz/findings/. Usage:
#   fuzz/run.sh [seconds per target]      (default 60)
# Environment: VESKA_FUZZ_BUILD overrides the build folder (default build-fuzz),
# VESKA_FUZZ_TARGETS limits the run to some targets (blank-separated names).
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VESKA_FUZZ_BUILD:-$root/build-fuzz}"
targets="${VESKA_FUZZ_TARGETS:-scanner_file control_input trajectory_file geoid_file whole_run record_fields}"

# clang with the libFuzzer runtime: install Debian's when it is missing and we may.
fuzzer_links() {
    command -v clang++ >/dev/null 2>&1 || return 1
    local probe
    probe="$(mktemp -d)"
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
    local ok=$?
    rm -rf "$probe"
    return $ok
}
if ! fuzzer_links || ! command -v cmake >/dev/null 2>&1; then
    if [ "$(id -u)" != 0 ]; then
        echo "fuzz/run.sh: clang with libFuzzer (Debian: clang libclang-rt-dev) and cmake are needed" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends clang libclang-rt-dev cmake make
    fuzzer_links || { echo "fuzz/run.sh: clang cannot link libFuzzer targets" >&2; exit 1; }
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

# Seeds: the generated fixtures (seeds.hpp, which the reliability tests replay in the
# ordinary test run).
rm -rf "$build/seeds" "$build/findings"
mkdir -p "$build/findings"
"$build/make_seeds" "$build/seeds"

# Seeds from the flight simulator's outputs, when it builds: a few tiny flights in
# different set-ups, each cut to what a fuzz input may hold.
sim_seeds() {
    if ! cmake --build "$build" --target simflight -j2 >"$build/findings/simflight-build.log" 2>&1; then
        echo "note: the simulator did not build (see $build/findings/simflight-build.log); generated seeds only"
        return 0
    fi
    local tmp k=0 made=0
    tmp="$(mktemp -d)"
    # Each variant: the scanner harness control byte, the trajectory harness control
    # byte (bit 0: 7-value records), then the simulator options.
    local variants=(
        "05 01 --scans 4 --meas 12"
        "45 00 --scans 4 --meas 8 --timing free --direction reversed --attitude off"
        "07 01 --scans 3 --meas 20 --lrcal on --icalib 2 --counter-start 65334 --geoid-spacing 0.01"
        "3d 01 --scans 60 --meas 10 --navg 3 --gap-at 1 --gap-length 1.5 --surface hills --output binary"
    )
    for v in "${variants[@]}"; do
        k=$((k + 1))
        read -r scanner_byte traj_byte opts <<<"$v"
        local d="$tmp/$k"
        mkdir -p "$d"
        # shellcheck disable=SC2086
        "$build/simflight" --out "$d" --name sim --truth off --traj-rate 5 $opts >/dev/null 2>&1 || continue
        { printf "\\x$scanner_byte"; cat "$d/sim.bin"; } | head -c 8192 >"$build/seeds/scanner_file/sim-$k"
        { printf "\\x$traj_byte"; head -n 40 "$d/sim.traj"; } >"$build/seeds/trajectory_file/sim-$k"
        [ -f "$d/sim.geoid" ] && head -c 8192 "$d/sim.geoid" >"$build/seeds/geoid_file/sim-$k"
        cp "$d/sim.ctl" "$build/seeds/control_input/sim-$k"
        made=$((made + 1))
    done
    rm -rf "$tmp"
    echo "seeds from $made of ${#variants[@]} simulated flights added"
}
sim_seeds

failed=()
summary=()
for t in $targets; do
    work="$build/corpus/$t"  # inputs found by earlier runs in this build folder, and new ones
    mkdir -p "$work"
    dirs=("$work" "$build/seeds/$t")
    log="$build/findings/$t.log"
    echo "=== fuzzing $t for ${seconds}s"
    status=0
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "${dirs[@]}" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    if [ "$status" -ne 0 ]; then
        failed+=("$t")
        summary+=("$t: FINDING after ${runs:-?} executions (exit $status), see $log")
        tail -n 60 "$log" >&2
    else
        summary+=("$t: ${runs:-?} executions, no finding")
    fi
done

echo "=== fuzz summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]}; inputs in $build/findings/" >&2
    exit 1
fi
