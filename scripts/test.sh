#!/usr/bin/env bash
# Builds everything and runs every test: once with g++, once with clang and
# AddressSanitizer plus UndefinedBehaviorSanitizer (when clang is present;
# run as root, it installs clang and lintian when they are missing).
# Quiet on success: the configure and compiler output of each build goes to
# a log file in its build folder, named here and shown when the build fails.
# After each test run, every skipped test is listed with its reason.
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

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  mkdir -p "$dir"
  local log=$dir/build.log
  echo "   build log: $log"
  if ! { cmake -S . -B "$dir" -DFILM_WERROR=ON "$@" && cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log"
    echo "== the build failed; its output is above and in $log" >&2
    return 1
  fi
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=$?
  skip_reasons "$dir"
  return $status
}

# The benchmarks are built (not run) wherever Google Benchmark is installed.
benchmarks=OFF
[ -f /usr/include/benchmark/benchmark.h ] && benchmarks=ON

echo "== build and test (g++)"
build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DFILM_BUILD_BENCHMARKS=$benchmarks

if command -v clang++ >/dev/null 2>&1; then
  echo "== build and test (clang, address and undefined-behaviour sanitizers)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DFILM_SANITIZE=ON
else
  echo "== clang++ not found: the sanitizer build is skipped (apt-get install clang)"
fi
