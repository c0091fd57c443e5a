#!/usr/bin/env sh
# run_from_deep_folder.sh PROGRAM FOLDER TEST
# Copies the test program into a folder whose path is longer than MAX_PATH and runs one of its
# tests there. Wine's loader takes such a path from the Unix side, where a Windows program's
# CreateProcessW would refuse it. The test must run, not skip.
set -eu
program=$1 base=$2 test=$3
deep="$base/a folder whose name is long enough to matter $(printf 'x%.0s' $(seq 1 150))"
deep="$deep/and a second one below it $(printf 'y%.0s' $(seq 1 150))"
rm -rf "$base"
mkdir -p "$deep"
cp "$program" "$deep/"
output=$(cd "$deep" && wine "$deep/$(basename "$program")" --gtest_filter="$test" 2>&1) || { echo "$output"; exit 1; }
echo "$output"
echo "$output" | grep -q '\[  PASSED  \] 1 test' || { echo "the test did not run from the deep folder" >&2; exit 1; }
if echo "$output" | grep -q 'SKIPPED'; then echo "the test was skipped in the deep folder" >&2; exit 1; fi
rm -rf "$base"
