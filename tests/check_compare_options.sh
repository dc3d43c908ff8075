#!/usr/bin/env bash
# The comparison script's command line, checked before it sets up or builds
# anything: --help names every option, and a file that is not there, an
# unknown option, --only-files without a file and fewer than 9 runs each
# stop it with status 2 and a line that says why.
# usage: check_compare_options.sh <source folder>
set -uo pipefail
script=$1/benchmarks/compare.sh
faults=0

# expect <status> <text> <command...>: the command exits with the status and
# its output holds the text.
expect() {
  local want=$1 text=$2 said status=0
  shift 2
  said=$("$@" 2>&1 </dev/null) || status=$?
  if [ "$status" != "$want" ] || [[ $said != *"$text"* ]]; then
    echo "FAIL: $* gave status $status, wanted $want with \"$text\"; it said:"
    echo "$said" | head -5
    faults=$((faults + 1))
  fi
}

for option in --file --only-files RUNS= SIZE= BEFORE=; do
  expect 0 "$option" bash "$script" --help
done
expect 2 "/nonexistent/input is not a readable file" bash "$script" --file /nonexistent/input
expect 2 "--file needs a file" bash "$script" --file
expect 2 "unknown option --fast" bash "$script" --fast
expect 2 "--only-files without --file" bash "$script" --only-files
expect 2 "at least 9" env RUNS=5 bash "$script" --file "$script"
expect 2 "at least 9" env RUNS=many bash "$script"
[ "$faults" = 0 ] && echo "compare.sh: every option checked"
[ "$faults" = 0 ]
