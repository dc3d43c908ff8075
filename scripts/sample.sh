#!/usr/bin/env bash
# The main job on the sample catalogue in sample/: builds the programs, then,
# as a calling program would, packs the five catalogue files, removes the
# text files, unpacks them again, shows that they are back byte for byte,
# builds the sorted listing and shows it, reporting the completion cell after
# every run; the last line says what was shown.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
FILM_NEED_TESTS=0 film_setup  # built without the tests: no Google Test, no groff

# The build's completion cell lies in its own folder, so that no calling
# program's cell is touched.
build=$(pwd)/build/sample
case $build in *:*) echo "sample.sh: the build folder $build holds a ':'" >&2; exit 1 ;; esac
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILM_BUILD_TESTS=OFF \
  "-DFILM_COMPLETION_CELL=$build/cell-{uid}" >/dev/null
cmake --build "$build" -j "$(film_jobs)" >/dev/null
bin=$build/bin

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# shellcheck disable=SC2059  # the format is the escaped bytes themselves
bytes_of() { printf "$(printf '%s' "$1" | sed 's/../\\x&/g')"; }
cell=$(setting FILM_COMPLETION_CELL | sed "s/{uid}/$(id -u)/g")
pack_code=$(bytes_of "$(setting FILMPACK_ACCESS_CODE)")
list_code=$(bytes_of "$(setting FILMLIST_ACCESS_CODE)")

# run <program> <args...>: set the cell to 0xFF, run, read the cell back.
run() {
  printf '\377' > "$cell"
  local status=0
  "$@" || status=$?
  local value
  value=$(od -An -tx1 -N1 "$cell" | tr -d ' ')
  echo "   exit status $status, completion cell 0x$value ($([ "$value" = 00 ] && echo success || echo 'not set: failure'))"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 2 3 4 5; do
  if [ -f "sample/film$n.inf" ]; then cp "sample/film$n.inf" "$work/"; fi
done
if [ -x "$bin/filmcat" ]; then
  "$bin/filmcat" scramble sample/titles.txt "$work/film1.inf"
  "$bin/filmcat" scramble sample/notes.txt "$work/film2.inf"
else
  sed 's/$/\r/' sample/titles.txt > "$work/film1.inf"
  sed 's/$/\r/' sample/notes.txt > "$work/film2.inf"
fi
mkdir "$work/original"
cp "$work"/film?.inf "$work/original/"
cd "$work"

echo "== filmpack packen"
run "$bin/filmpack" "$pack_code" packen
ls -l film1 film2 film3 film4 film5 | awk '{print "   " $5 "\t" $9}'
rm film?.inf
echo "== text files removed; filmpack enpacken"
run "$bin/filmpack" "$pack_code" enpacken
for n in 1 2 3 4 5; do
  if cmp -s "film$n.inf" "original/film$n.inf"; then
    echo "   film$n.inf is back byte for byte ($(wc -c < "film$n.inf") bytes)"
  else
    echo "   film$n.inf DIFFERS from the original"; exit 1
  fi
done

shown="the five catalogue files of sample/ packed, unpacked and back byte for byte"
if [ -x "$bin/filmlist" ]; then
  echo "== filmlist"
  run "$bin/filmlist" "$list_code"
  echo "   fil.001, $(wc -c < fil.001) bytes (code page 437 shown as UTF-8):"
  iconv -f cp437 -t utf-8 fil.001 | sed 's/\r$//; s/^/   |/; s/$/|/'
  shown="$shown; their listing fil.001 of $(( $(wc -c < fil.001) / 80 )) entries shown above"
fi
echo "sample.sh: done: $shown (programs in build/sample/bin)"
