#!/usr/bin/env bash
# Builds everything and runs every test: once with g++, once with clang and
# AddressSanitizer plus UndefinedBehaviorSanitizer (when clang is present).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
film_setup

jobs=$(film_jobs)
build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DFILM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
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
