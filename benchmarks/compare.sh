#!/usr/bin/env bash
# Times filmpack and filmlist side by side with their peers, in one run:
#   pack:    filmpack packen      against  compress -b13 -c,  gzip -1 -c
#   unpack:  filmpack enpacken    against  compress -d -c,    gzip -d -c
#   listing: filmlist (750 entries) against the bare cost of creating,
#            writing, reading and deleting 751 small files (file_ops)
# on a 20 MiB text-like and a 20 MiB binary-like file made deterministically
# by make_input, and on any file of the user's own given with --file (each
# packed first, then unpacked). The commands are alternated (A B C A B C ...)
# over RUNS runs; the script prints medians with the range of each command's
# times, the ratio of the medians with the range of the per-run ratios,
# compressed sizes and peak resident sizes (/usr/bin/time -v), and, with
# valgrind present, instructions per input byte (callgrind).
#
# With BEFORE set to the build of an earlier version, it times the two
# versions' filmpack and filmlist against each other instead (B A B A ...):
# packen and enpacken of the 20 MiB inputs (and of the --file ones) and of
# a catalogue of five files of 750 entries each, and filmlist on that
# catalogue, every output already there (the usual case, a catalogue worked
# again), and, with strace present, counts this build's fsync calls per run
# and the time spent in them.
#
# Usage: benchmarks/compare.sh [--file FILE]... [--only-files] [BUILD_DIR]
#   BUILD_DIR  a build with -DFILM_BUILD_BENCHMARKS=ON (default build/perf,
#              configured as Release and built when missing)
#   --file FILE  also packs and unpacks FILE, a file of the user's own (say
#              20 MiB of source text or of programs), as film1.inf; may be
#              given more than once
#   --only-files  only the files given with --file, no generated inputs
#   --help     prints this text
#   RUNS=n     runs per command, at least 9 (default 9)
#   SIZE=n     input size in bytes (default 20971520)
#   INSTRUCTIONS=0  skips the callgrind counts
#   BEFORE=dir a Release build of an earlier version (its programs in bin/,
#              or in packer/ and lister/ for builds older than one bin
#              folder), compared with BUILD_DIR
# The programs run are the *_testcell builds, which keep their completion
# cell in the directory they run in; they come with the tests, so the build
# is configured with them and only what the script runs is built. Missing
# build tools and Google Benchmark (libbenchmark-dev) are installed as root
# (scripts/setup.sh); otherwise the script stops with the line to install
# them. Missing peers (ncompress, time) are installed with apt-get when
# running as root; otherwise their rows are skipped with the line to install
# them.
set -euo pipefail

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
files=()
generated=1
build=build/perf
while [ $# -gt 0 ]; do
  case $1 in
    --file)
      [ $# -ge 2 ] || { echo "compare.sh: --file needs a file" >&2; exit 2; }
      [ -f "$2" ] && [ -r "$2" ] || { echo "compare.sh: $2 is not a readable file" >&2; exit 2; }
      files+=("$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
      shift 2 ;;
    --only-files) generated=0; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "compare.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ $generated = 1 ] || [ ${#files[@]} -gt 0 ] || { echo "compare.sh: --only-files without --file" >&2; exit 2; }
runs=${RUNS:-9}
[[ $runs =~ ^[0-9]+$ ]] && [ "$runs" -ge 9 ] ||
  { echo "compare.sh: RUNS takes a whole number of at least 9, for medians that hold" >&2; exit 2; }

cd "$(dirname "$0")/.."
. scripts/setup.sh
FILM_NEED_BENCHMARK=1 film_setup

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

if [ ! -x "$build/bin/filmpack_testcell" ] || [ ! -x "$build/bin/make_input" ]; then
  echo "== building $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILM_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j "$(film_jobs)" --target filmpack_testcell filmlist_testcell \
    filmcat make_input file_ops empty_program engine_bench lister_bench >/dev/null
fi
build=$(cd "$build" && pwd)
filmpack=$build/bin/filmpack_testcell
filmlist=$build/bin/filmlist_testcell
filmcat=$build/bin/filmcat
make_input=$build/bin/make_input
file_ops=$build/bin/file_ops
empty_program=$build/bin/empty_program

# The access codes of a build, as raw bytes, from the hexadecimal settings.
access_code() {  # access_code <cache variable> [<build>]
  local hex
  hex=$(sed -n "s/^$1:STRING=//p" "${2:-$build}/CMakeCache.txt")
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

# The inputs: the generated kinds, then the user's files by number.
inputs=()
[ $generated = 1 ] && inputs+=(text binary)
for ((f = 0; f < ${#files[@]}; f++)); do inputs+=("file$f"); done

# label_of <input>: its name in the tables.
label_of() {
  case $1 in
    file*) basename "${files[${1#file}]}" ;;
    *) echo "$1" ;;
  esac
}

# large_input <input>: makes the folder $work/<input> and goes there, with
# the input (the SIZE-byte generated one, or the user's file) as `input` and
# `film1.inf`, and `film2.inf` to `film5.inf` empty.
large_input() {
  dir=$work/$1
  mkdir -p "$dir"
  cd "$dir"
  case $1 in
    file*) cp "${files[${1#file}]}" input ;;
    *) "$make_input" "$1" "$size" input ;;
  esac
  cp input film1.inf
  for n in 2 3 4 5; do : >"film$n.inf"; done
}

# catalogue_folder <name>: makes the folder $work/<name> and goes there,
# with a scrambled catalogue of 750 entries in `film1.inf` and `film2.inf`.
catalogue_folder() {
  dir=$work/$1
  mkdir -p "$dir"
  cd "$dir"
  "$make_input" titles 750 titles.txt
  "$make_input" notes 750 notes.txt
  "$filmcat" scramble titles.txt film1.inf >/dev/null
  "$filmcat" scramble notes.txt film2.inf >/dev/null
}

# --- Before and after ------------------------------------------------------------

# program_of <build> <name>: the program in a build's bin/ folder, or in the
# folder of its sources for a build older than one bin folder.
program_of() {
  local folder
  for folder in bin packer lister; do
    [ -x "$1/$folder/$2" ] && { echo "$1/$folder/$2"; return 0; }
  done
  echo "compare.sh: no $2 in $1" >&2
  return 1
}

if [ -n "${BEFORE:-}" ]; then
  before=$(cd "$BEFORE" && pwd)
  old_filmpack=$(program_of "$before" filmpack_testcell)
  old_filmlist=$(program_of "$before" filmlist_testcell)
  old_pack_code=$(access_code FILMPACK_ACCESS_CODE "$before")
  old_list_code=$(access_code FILMLIST_ACCESS_CODE "$before")
  have_strace=0
  install_missing strace strace && have_strace=1
  echo "== before: $before"
  echo "== after:  $build"

  # With a C compiler, this build runs a third time with fsync made a call
  # that does nothing (LD_PRELOAD), which shows what the flushes cost.
  unflushed=""
  if command -v cc >/dev/null 2>&1; then
    printf 'int fsync(int fd) { (void)fd; return 0; }\n' >"$work/nosync.c"
    cc -shared -fPIC -O2 -o "$work/nosync.so" "$work/nosync.c" && unflushed=$work/nosync.so
  fi
  [ -n "$unflushed" ] || echo "== no C compiler (cc): the column without fsync is skipped"

  # command_of <before|after|unflushed> <packen|enpacken|filmlist>: sets
  # cmd to the command line of that job for that version.
  command_of() {
    local pack=$filmpack list=$filmlist pcode=$pack_code lcode=$list_code
    local -a front=(env)  # the same extra exec for every version
    if [ "$1" = before ]; then
      pack=$old_filmpack list=$old_filmlist pcode=$old_pack_code lcode=$old_list_code
    elif [ "$1" = unflushed ]; then
      front=(env "LD_PRELOAD=$unflushed")
    fi
    case $2 in
      filmlist) cmd=("${front[@]}" "${detach[@]}" "$list" "$lcode") ;;
      *) cmd=("${front[@]}" "${detach[@]}" "$pack" "$pcode" "$2") ;;
    esac
  }

  # fsyncs <command...>: runs the command once under strace and prints its
  # fsync calls and the seconds spent in them.
  fsyncs() {
    strace -f -T -e trace=fsync -o "$work/fsync.trace" "$@" >/dev/null 2>&1 </dev/null
    awk -F'<' '/fsync\(/ { n++; sub(/>.*/, "", $NF); t += $NF }
      END { printf "%d fsync, %.4f s", n, t }' "$work/fsync.trace"
  }

  # versus <job> <label>: the job of each version, alternated over RUNS
  # runs, in the current directory.
  versus() {
    rm -f "$work"/before.* "$work"/after.* "$work"/unflushed.*
    local i version
    for ((i = 1; i <= runs; i++)); do
      for version in before after ${unflushed:+unflushed}; do
        command_of "$version" "$1"
        timed "$version" "-" "${cmd[@]}"
      done
    done
    printf '  %-36s %8.3f s %8.3f s' "$2" "$(median "$work/before.times")" "$(median "$work/after.times")"
    if [ -n "$unflushed" ]; then
      printf ' %8.3f s' "$(median "$work/unflushed.times")"
    else
      printf ' %10s' -
    fi
    printf '   %-24s' "$(ratio after before)"
    if [ $have_strace = 1 ]; then
      command_of after "$1"
      printf '  %s' "$(fsyncs "${cmd[@]}")"
    fi
    echo
  }

  printf '\n  %-36s %10s %10s %10s   %-24s  %s\n' job before after "no fsync" \
    "after / before (runs)" "after: flushes in one run"
  for kind in "${inputs[@]}"; do
    large_input "$kind"
    command_of after packen
    "${cmd[@]}" >/dev/null 2>&1 </dev/null  # every output there before the timings
    versus packen "packen, $(label_of "$kind"), $(bytes_of input) bytes"
    versus enpacken "enpacken, $(label_of "$kind"), $(bytes_of film1) packed"
    cmp -s film1.inf input || { echo "filmpack enpacken did not restore $(label_of "$kind")"; exit 1; }
    cd "$work"
    rm -rf "$dir"
  done

  catalogue_folder catalogue
  cp film1.inf titles.inf
  cp film2.inf notes.inf
  for n in 3 5; do cp titles.inf "film$n.inf"; done
  cp notes.inf film4.inf
  command_of after packen
  "${cmd[@]}" >/dev/null 2>&1 </dev/null
  command_of after filmlist
  "${cmd[@]}" >/dev/null 2>&1 </dev/null
  versus packen "packen, 5 files of 750 entries"
  versus enpacken "enpacken, 5 files of 750 entries"
  for n in 1 3 5; do cmp -s titles.inf "film$n.inf" || { echo "film$n.inf not restored"; exit 1; }; done
  for n in 2 4; do cmp -s notes.inf "film$n.inf" || { echo "film$n.inf not restored"; exit 1; }; done
  versus filmlist "filmlist, 750 entries"
  [ "$(bytes_of fil.001)" = $((750 * 80)) ] || { echo "filmlist did not write a 750-entry listing"; exit 1; }
  exit 0
fi

for n in 1 2 3 4 5; do timed empty "-" "$empty_program"; done
empty_rss=$(median "$work/empty.rss")
echo "== peak RSS of an empty C++ program (linked with the C++ library): $empty_rss KB"

# --- Packing and unpacking -------------------------------------------------------

for kind in "${inputs[@]}"; do
  large_input "$kind"
  label=$(label_of "$kind")
  insize=$(bytes_of input)
  rm -f "$work"/*.times "$work"/*.rss 2>/dev/null || true

  for ((i = 1; i <= runs; i++)); do
    timed pack "-" "${detach[@]}" "$filmpack" "$pack_code" packen
    [ $have_compress = 1 ] && timed compress peer.Z compress -b13 -c input
    timed gzip peer.gz gzip -1 -c input
  done
  packed=$(bytes_of film1)
  header "pack, $label ($insize bytes)"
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
  cmp -s film1.inf input || { echo "filmpack enpacken did not restore $label"; exit 1; }
  header "unpack, $label ($packed bytes packed)"
  row unpack "filmpack enpacken" "$(bytes_of film1.inf)"
  [ $have_compress = 1 ] && row uncompress "compress -d -c" "$(bytes_of peer.out)"
  row gunzip "gzip -d -c" "$(bytes_of peer.out)"
  [ $have_compress = 1 ] && echo "  filmpack / compress -d:      $(ratio unpack uncompress)   target <= 0.85"
  echo "  filmpack / gzip -d:          $(ratio unpack gunzip)"
  echo "  peak RSS over the empty program: pack $(( $(median "$work/pack.rss") - empty_rss )) KB," \
    "unpack $(( $(median "$work/unpack.rss") - empty_rss )) KB   target <= 200"

  if [ "$instructions" = 1 ] && command -v valgrind >/dev/null 2>&1; then
    # Instructions of the whole process per input byte, repeatable on a
    # noisy machine.
    ir() {  # ir <label> <command...>
      local label=$1; shift
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>"$work/cg.log" >"$work/cg.out" </dev/null
      awk -v n="$insize" -v l="$label" '/Collected/ { gsub(",", "", $4); printf "  %-28s %8.2f instructions per byte\n", l, $4 / n }' "$work/cg.log"
    }
    echo "  instructions (callgrind):"
    cp input film1.inf
    ir "filmpack packen" "$filmpack" "$pack_code" packen
    rm -f film1.inf
    ir "filmpack enpacken" "$filmpack" "$pack_code" enpacken
    if [ $have_compress = 1 ]; then
      ir "compress -b13 -c" compress -b13 -c input
      ir "compress -d -c" compress -d -c peer.Z
    fi
  fi
  cd "$work"
  rm -rf "$dir"
done

# --- A listing run -----------------------------------------------------------------

catalogue_folder listing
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

if [ -x "$build/bin/lister_bench" ]; then
  echo
  echo "OrderEntries on 750 entries (lister_bench):"
  "$build/bin/lister_bench" --benchmark_filter=OrderEntries 2>/dev/null | awk '/BM_OrderEntries/ { printf "  %s %s (CPU %s %s)\n", $2, $3, $4, $5 }'
fi
