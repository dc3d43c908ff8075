#!/usr/bin/env bash
# Static analysis: clang-tidy with the checks in .clang-tidy, and cppcheck
# with the suppressions in .cppcheck-suppressions. Either one finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
FILM_NEED_ANALYSIS=1 film_setup

dir=${FILM_ANALYSE_DIR:-build/analyse}
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DFILM_BUILD_BENCHMARKS=OFF >/dev/null
# Generated sources (settings header, test discovery) must exist first.
cmake --build "$dir" -j "$(film_jobs)" >/dev/null

sources="$(pwd)/(platform|common|engine|packer|lister|catalogue|filmcall|tools|tests|fuzz)/"
echo "== clang-tidy"
run-clang-tidy-14 -p "$dir" -j "$(film_jobs)" -quiet "$sources" \
  >"$dir/clang-tidy.log" 2>&1 || true
if grep -E '(warning|error): ' "$dir/clang-tidy.log"; then
  echo "clang-tidy found the problems above" >&2
  exit 1
fi
echo "clang-tidy: no findings"

echo "== cppcheck"
cppcheck --project="$dir/compile_commands.json" --library=googletest --library=posix \
  --enable=warning,style,performance,portability --std=c++20 --inline-suppr \
  --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet \
  -j "$(film_jobs)"
echo "cppcheck: no findings"
