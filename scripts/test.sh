#!/usr/bin/env bash
# Builds everything and runs every test: once with g++, once with clang and
# AddressSanitizer plus UndefinedBehaviorSanitizer (when clang is present;
# run as root, it installs clang and lintian when they are missing).
# Quiet on success: the configure and compiler output of each build goes to
# build.log in its build folder, and ctest's line for each test to
# ctest.log there; the screen shows a failing test's output and ctest's
# summary. After each test run, every skipped test is listed with its
# reason; the last lines give one verdict per build and one for all, and the
# exit status is not 0 when any build or test failed. FILM_JOBS sets the
# number of parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
FILM_WANT_LINTIAN=1 FILM_WANT_CLANG=1 film_setup

jobs=$(film_jobs)

# skip_reasons <dir>: each test the last ctest run in <dir> skipped, with the
# text it gave as its reason (ctest itself only says "Skipped").
skip_reasons() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); text = ""; next }
    /^Output:$/ { inside = 1; getline; next }
    /^<end of output>$/ { inside = 0; next }
    inside {
      if ($0 !~ /^(\[|Running main|Note: Google Test filter|$)/ && $0 !~ /: Skipped$/) text = text "    " $0 "\n"
      next
    }
    /^Skip regular expression found in output/ { skipped = skipped "  " name "\n" text }
    END { if (skipped != "") printf "Skipped tests and why:\n%s", skipped }
  ' "$log"
}

# test_report <ctest log>: from the log ctest wrote with --output-log, the
# output of each test that did not pass, then ctest's summary from its
# "N% tests passed" line on; last, one line "<total> <passed> <skipped>
# <failed>" for the verdict.
test_report() {
  awk '
    function flush() { if (block != "") printf "%s", block; block = "" }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush(); total++
      if ($0 ~ / Passed +[0-9.]+ sec$/) { passed++; keep = 0 }
      else if ($0 ~ /\*\*\*Skipped |Not Run \(Disabled\)/) { skipped++; keep = 0 }
      else { failed++; keep = 1; block = before $0 "\n" }
      before = ""; next
    }
    /^ *Start +[0-9]+: / { flush(); keep = 0; before = ""; next }
    /^[0-9]+% tests passed/ { flush(); summary = 1 }
    summary { if ($0 !~ /^(\[ERROR_MESSAGE\] *|Errors while running CTest)$/) print; next }
    keep { block = block $0 "\n"; next }
    NR > 2 { before = before $0 "\n" }
    END { flush(); printf "%d %d %d %d\n", total, passed, skipped, failed }
  ' "$1"
}

verdicts=()
all_passed=0 all_skipped=0 all_failed=0

# build <name> <dir> <cmake args...>: configures, builds and tests in <dir>;
# adds the build's verdict.
build() {
  local name=$1 dir=$2; shift 2
  mkdir -p "$dir"
  local log=$dir/build.log
  echo "   build log: $log"
  if ! { cmake -S . -B "$dir" -DFILM_WERROR=ON "$@" && cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log"
    echo "== the build failed; its output is above and in $log" >&2
    verdicts+=("$name: did not build, counted as 1 failed (its output: $log)")
    all_failed=$((all_failed + 1))
    return 0
  fi
  local tests_log=$dir/ctest.log
  echo "   test log: $tests_log (each test's output: $dir/Testing/Temporary/LastTest.log)"
  local status=0
  : >"$tests_log"
  (cd "$dir" && ctest --quiet --output-on-failure --output-log ctest.log -j "$jobs") || status=$?
  local report counts
  report=$(test_report "$tests_log")
  counts=${report##*$'\n'}
  [ "$report" = "$counts" ] || printf '%s\n' "${report%$'\n'*}"
  skip_reasons "$dir"
  local total passed skipped failed
  read -r total passed skipped failed <<<"$counts"
  local verdict="$name: $total tests, $passed passed, $skipped skipped, $failed failed"
  # A run that went wrong without a failed test is not taken for a pass.
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    verdict="$verdict; ctest ended with status $status, counted as 1 failed (see $tests_log)"
    failed=1
  elif [ "$total" = 0 ]; then
    verdict="$verdict; no test ran, counted as 1 failed"
    failed=1
  fi
  echo "$verdict"
  verdicts+=("$verdict")
  all_passed=$((all_passed + passed))
  all_skipped=$((all_skipped + skipped))
  all_failed=$((all_failed + failed))
}

# The benchmarks are built (not run) wherever Google Benchmark is installed.
benchmarks=OFF
[ -f /usr/include/benchmark/benchmark.h ] && benchmarks=ON

echo "== build and test (g++)"
build "g++ build" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DFILM_BUILD_BENCHMARKS=$benchmarks

if command -v clang++ >/dev/null 2>&1; then
  echo "== build and test (clang, address and undefined-behaviour sanitizers)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build "sanitizer build" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DFILM_SANITIZE=ON
else
  echo "== clang++ not found: the sanitizer build is skipped (apt-get install clang)"
  verdicts+=("sanitizer build: not made, clang++ is not installed (apt-get install clang)")
fi

echo "== verdict"
printf '%s\n' "${verdicts[@]}"
# The last line, alone, for people and CI alike: "all: N passed, N failed,
# N skipped"; a build that did not build counts as one failed.
echo "all: $all_passed passed, $all_failed failed, $all_skipped skipped"
[ "$all_failed" = 0 ] || exit 1
