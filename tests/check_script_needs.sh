#!/usr/bin/env bash
# What the scripts ask film_setup (scripts/setup.sh) for, as a user who is
# not root sees it on a machine with the build tools alone: cmake, g++ and
# make are stand-ins that note their call and fail, and nothing else is on
# the PATH. scripts/sample.sh, which builds without the tests, must come
# through to cmake asking for nothing; scripts/test.sh must stop and ask
# for groff (its manual-page tests), by the package's name.
# usage: check_script_needs.sh <source folder> <work folder>
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
for tool in cmake g++ make; do
  printf '#!/bin/sh\necho "%s called" >> "%s/calls"\nexit 1\n' "$tool" "$work" > "$work/bin/$tool"
done
# shellcheck disable=SC2016  # the stand-in's own $1
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 && exit 0\nexit 1\n' > "$work/bin/id"
chmod +x "$work/bin"/*
ln -s "$(command -v dirname)" "$work/bin/dirname"
bash=$(command -v bash)

faults=""
# run <script>: its output and exit status, with the PATH above.
run() {
  : > "$work/calls"
  status=0
  said=$(PATH=$work/bin "$bash" "$source/scripts/$1" 2>&1) || status=$?
}

run sample.sh
case $said in *Missing*) faults+="sample.sh asked for packages it does not use: $said"$'\n' ;; esac
grep -q '^cmake called$' "$work/calls" || faults+="sample.sh did not come to cmake: $said"$'\n'

run test.sh
if [ "$status" = 0 ] || [[ $said != *Missing:*groff-base* ]]; then
  faults+="test.sh did not ask for groff-base (status $status): $said"$'\n'
fi
[ -s "$work/calls" ] && faults+="test.sh went on to build without groff: $(cat "$work/calls")"$'\n'

rm -rf "$work"
if [ -n "$faults" ]; then
  printf '%s' "$faults"
  exit 1
fi
echo "sample.sh asks for the build tools only; test.sh for the tests' tools too"
