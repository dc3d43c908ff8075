#!/usr/bin/env bash
# Times filmpack and filmlist side by side with their peers, in one run:
#   pack:    filmpack packen      against  compress -b13 -c,  gzip -1 -c
#   unpack:  filmpack enpacken    against  uncompress -c,     gzip -d -c
#   listing: filmlist (750 entries) against the bare cost of creating,
#            writing, reading and deleting 751 small files (file_ops)
# on a 20 MiB text-like and a 20 MiB binary-like file made deterministically
# by make_input. The commands are alternated (A B C A B C ...) over RUNS runs;
# the script prints medians, the ratio of the medians and the range of the
# per-run ratios, compressed sizes and peak resident sizes (/usr/bin/time -v),
# and, with valgrind present, instructions per input byte (callgrind).
#
# Usage: benchmarks/compare.sh [BUILD_DIR]
#   BUILD_DIR  a build with -DFILM_BUILD_BENCHMARKS=ON (default build/perf,
#              configured as Release and built when missing)
#   RUNS=n     runs per command (default 7)
#   SIZE=n     input size in bytes (default 20971520)
#   INSTRUCTIONS=0  skips the callgrind counts
# The programs run are the *_testcell builds, which keep their completion
# cell in the directory they run in. Missing peers (ncompress, time) are
# installed with apt-get when running as root; otherwise their rows are
# skipped with the line to install them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/perf}
runs=${RUNS:-7}
size=${SIZE:-20971520}
instructions=${INSTRUCTIONS:-1}

# --- Tools ---------------------------------------------------------------------

install_missing() {  # install_missing <command> <package>
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing $2"
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$2" >/dev/null 2>&1 ||
      { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y "$2" >/dev/null 2>&1; } || true
  fi
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "== $1 not found (apt-get install $2): its rows are skipped"
  return 1
}

have_compress=0
install_missing compress ncompress && have_compress=1
install_missing /usr/bin/time time || { echo "compare.sh needs /usr/bin/time"; exit 1; }

if [ ! -x "$build/packer/filmpack_testcell" ] || [ ! -x "$build/benchmarks/make_input" ]; then
  echo "== building $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILM_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
build=$(cd "$build" && pwd)
filmpack=$build/packer/filmpack_testcell
filmlist=$build/lister/filmlist_testcell
filmcat=$build/tools/filmcat
make_input=$build/benchmarks/make_input
file_ops=$build/benchmarks/file_ops
empty_program=$build/benchmarks/empty_program

# The access codes of this build, as raw bytes, from the hexadecimal settings.
access_code() {  # access_code <cache variable>
  local hex
  hex=$(sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt")
  # shellcheck disable=SC2059  # the format is the escaped bytes themselves
  printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')"
}
pack_code=$(access_code FILMPACK_ACCESS_CODE)
list_code=$(access_code FILMLIST_ACCESS_CODE)

# Programs run without a controlling terminal, so no console is touched.
detach=()
command -v setsid >/dev/null 2>&1 && detach=(setsid -w)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Measuring -----------------------------------------------------------------

# timed <name> <output file> <command...>: runs the command once in the
# current directory (standard output to the output file, or discarded for
# "-") and appends its wall time in seconds and its peak resident size in
# KB to $work/<name>.times and $work/<name>.rss.
timed() {
  local name=$1 output=$2; shift 2
  local start end
  [ "$output" = - ] && output=/dev/null
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time.out" "$@" >"$output" 2>/dev/null </dev/null
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >>"$work/$name.times"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.out" >>"$work/$name.rss"
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g "$1" | head -1; }
maximum() { sort -g "$1" | tail -1; }

# ratio <name A> <name B>: median(A) / median(B), and the range of the
# per-run ratios A_i / B_i (the runs were alternated, so they pair up).
ratio() {
  local m
  m=$(awk -v a="$(median "$work/$1.times")" -v b="$(median "$work/$2.times")" 'BEGIN { printf "%.2f", a / b }')
  paste "$work/$1.times" "$work/$2.times" | awk -v m="$m" '
    { r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
    END { printf "%s (runs %.2f..%.2f)", m, lo, hi }'
}

row() {  # row <name> <label> [<size>]
  printf '  %-28s %8.3f s  %8.3f..%-8.3f %12s  %6s KB\n' "$2" "$(median "$work/$1.times")" \
    "$(minimum "$work/$1.times")" "$(maximum "$work/$1.times")" "${3:-}" "$(median "$work/$1.rss")"
}

header() {
  printf '\n%s\n' "$1"
  printf '  %-28s %10s  %-18s %12s  %9s\n' command median "min..max (s)" "output bytes" "peak RSS"
}

bytes_of() { wc -c <"$1" | tr -d ' '; }

# --- The machine -----------------------------------------------------------------

echo "== machine: $(uname -m), $(nproc) cores, $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
echo "== work directory on $(df -T "$work" | awk 'NR == 2 { print $2 }'), $runs runs per command, alternated"

for n in 1 2 3 4 5; do timed empty "-" "$empty_program"; done
empty_rss=$(median "$work/empty.rss")
echo "== peak RSS of an empty C++ program (linked with the C++ library): $empty_rss KB"

# --- Packing and unpacking -------------------------------------------------------

for kind in text binary; do
  dir=$work/$kind
  mkdir -p "$dir"
  cd "$dir"
  "$make_input" "$kind" "$size" input
  cp input film1.inf
  for n in 2 3 4 5; do : >"film$n.inf"; done
  rm -f "$work"/*.times "$work"/*.rss 2>/dev/null || true

  for ((i = 1; i <= runs; i++)); do
    timed pack "-" "${detach[@]}" "$filmpack" "$pack_code" packen
    [ $have_compress = 1 ] && timed compress peer.Z compress -b13 -c input
    timed gzip peer.gz gzip -1 -c input
  done
  packed=$(bytes_of film1)
  header "pack, $kind ($(bytes_of input) bytes)"
  row pack "filmpack packen" "$packed"
  [ $have_compress = 1 ] && row compress "compress -b13 -c" "$(bytes_of peer.Z)"
  row gzip "gzip -1 -c" "$(bytes_of peer.gz)"
  [ $have_compress = 1 ] && echo "  filmpack / compress -b13:    $(ratio pack compress)   target <= 1.30"
  echo "  filmpack / gzip -1:          $(ratio pack gzip)"

  for ((i = 1; i <= runs; i++)); do
    rm -f film1.inf
    timed unpack "-" "${detach[@]}" "$filmpack" "$pack_code" enpacken
    [ $have_compress = 1 ] && timed uncompress peer.out compress -d -c peer.Z
    timed gunzip peer.out gzip -d -c peer.gz
  done
  cmp -s film1.inf input || { echo "filmpack enpacken did not restore the $kind input"; exit 1; }
  header "unpack, $kind ($packed bytes packed)"
  row unpack "filmpack enpacken" "$(bytes_of film1.inf)"
  [ $have_compress = 1 ] && row uncompress "uncompress -c" "$(bytes_of peer.out)"
  row gunzip "gzip -d -c" "$(bytes_of peer.out)"
  [ $have_compress = 1 ] && echo "  filmpack / uncompress:       $(ratio unpack uncompress)   target <= 0.60"
  echo "  filmpack / gzip -d:          $(ratio unpack gunzip)"
  echo "  peak RSS over the empty program: pack $(( $(median "$work/pack.rss") - empty_rss )) KB," \
    "unpack $(( $(median "$work/unpack.rss") - empty_rss )) KB   target <= 200"

  if [ "$instructions" = 1 ] && command -v valgrind >/dev/null 2>&1; then
    # Instructions of the whole process per input byte, repeatable on a
    # noisy machine.
    ir() {  # ir <label> <command...>
      local label=$1; shift
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>"$work/cg.log" >"$work/cg.out" </dev/null
      awk -v n="$size" -v l="$label" '/Collected/ { gsub(",", "", $4); printf "  %-28s %8.2f instructions per byte\n", l, $4 / n }' "$work/cg.log"
    }
    echo "  instructions (callgrind):"
    cp input film1.inf
    ir "filmpack packen" "$filmpack" "$pack_code" packen
    rm -f film1.inf
    ir "filmpack enpacken" "$filmpack" "$pack_code" enpacken
    if [ $have_compress = 1 ]; then
      ir "compress -b13 -c" compress -b13 -c input
      ir "uncompress -c" compress -d -c peer.Z
    fi
  fi
  cd "$work"
  rm -rf "$dir"
done

# --- A listing run -----------------------------------------------------------------

dir=$work/listing
mkdir -p "$dir"
cd "$dir"
"$make_input" titles 750 titles.txt
"$make_input" notes 750 notes.txt
"$filmcat" scramble titles.txt film1.inf >/dev/null
"$filmcat" scramble notes.txt film2.inf >/dev/null
rm -f "$work"/*.times "$work"/*.rss 2>/dev/null || true
for ((i = 1; i <= runs; i++)); do
  timed filmlist "-" "${detach[@]}" "$filmlist" "$list_code"
  timed fileops "-" "$file_ops" "bare$i"
done
[ "$(bytes_of fil.001)" = $((750 * 80)) ] || { echo "filmlist did not write a 750-entry listing"; exit 1; }
header "listing, 750 entries"
row filmlist "filmlist" "$(bytes_of fil.001)"
row fileops "751 files: create..delete"
echo "  filmlist / bare file cost:   $(ratio filmlist fileops)   target <= 1.50"
echo "  peak RSS over the empty program: $(( $(median "$work/filmlist.rss") - empty_rss )) KB   target <= 200"

if [ -x "$build/benchmarks/lister_bench" ]; then
  echo
  echo "OrderEntries on 750 entries (lister_bench):"
  "$build/benchmarks/lister_bench" --benchmark_filter=OrderEntries 2>/dev/null | awk '/BM_OrderEntries/ { printf "  %s %s (CPU %s %s)\n", $2, $3, $4, $5 }'
fi
