#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ (clang, address and
# undefined-behaviour sanitizers) and runs each for a bounded time. Fails
# when any fuzzer finds a crash, a broken property, a hang or a memory blow-up.
#
# Settings (environment):
#   FUZZ_SECONDS   seconds each fuzzer runs (default 60)
#   FUZZ_PARALLEL  fuzzers run at the same time, one core each (default 1)
#   FUZZ_TARGETS   which ones (default: decode round_trip unusual_streams
#                  text_lines filmlist)
#   FUZZ_BUILD     build folder (default build/fuzz)
#
# Each fuzzer starts from its seeds in fuzz/corpus/<target> and the stored
# findings in fuzz/regressions/<target>; what it learns is kept in
# FUZZ_BUILD/corpus/<target> for the next run. A finding is written to
# FUZZ_BUILD/findings/<target>/ (emptied at each run); copy it into
# fuzz/regressions/<target>/ so that the tests replay it.
#
# Takes about FUZZ_SECONDS x (number of targets / FUZZ_PARALLEL), plus the
# build (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
FILM_NEED_CLANG=1 FILM_NEED_FUZZER=1 film_setup

seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-1}
targets=(${FUZZ_TARGETS:-decode round_trip unusual_streams text_lines filmlist})
build=${FUZZ_BUILD:-build/fuzz}
for number in "$seconds" "$parallel"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_SECONDS and FUZZ_PARALLEL take a whole number above 0" >&2; exit 2; }
done

# Longest input each fuzzer makes: long enough for a code stream or a text
# to cross the 8,192-byte buffers and for the dictionary to fill at 13 bits,
# and for 751 catalogue lines.
max_len() {
  case $1 in
    decode) echo 24576 ;;
    round_trip) echo 32768 ;;
    filmlist) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

echo "== build the fuzzers ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DFILM_BUILD_FUZZERS=ON -DFILM_BUILD_TESTS=OFF -DFILM_WERROR=ON >/dev/null
cmake --build "$build" -j "$(film_jobs)" --target "${targets[@]/#/fuzz_}"

run_one() {  # run_one <target>: runs one fuzzer, leaves its status in the log folder
  local target=$1
  local work=$build/corpus/$target findings=$build/findings/$target
  local log=$build/logs/$target.log
  mkdir -p "$work" "$findings"
  local dirs=("$work" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && dirs+=("fuzz/regressions/$target")
  local status=0
  ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

rm -rf "$build/logs" "$build/findings"
mkdir -p "$build/logs"
echo "== fuzz ${targets[*]}: ${seconds}s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$build/logs/$target.status")
  log=$build/logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # Slow inputs are noted by libFuzzer too; they are not findings.
  findings=$(find "$build/findings/$target" -type f ! -name 'slow-unit-*' | wc -l)
  if [ "$status" = 0 ] && [ "$findings" = 0 ]; then
    echo "fuzz_$target: no finding in ${seconds}s (${runs:-?} inputs)"
  else
    failed=1
    echo "fuzz_$target: FINDING (exit status $status); log $log, inputs in $build/findings/$target/:"
    find "$build/findings/$target" -type f ! -name 'slow-unit-*' | sed 's/^/  /'
    grep -E 'property violated|ERROR: |SUMMARY: |runtime error' "$log" | head -5 | sed 's/^/  /'
  fi
done
exit "$failed"
