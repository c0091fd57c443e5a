#!/bin/sh
# expect_refusal.sh ROOT PAIR: the release command, given release files whose new main library
# is larger than a patch can rebuild, stops with a message that names the file, its size and
# the limit, and builds nothing.
set -u
root=$1 pair=$2
build=$pair/build
rm -rf "$build" "$pair/updater.exe"
library=$pair/kiv-1.1/kiv_lib.dll
size=$(stat -c %s "$library")

output=$(KIV_BUILD_DIR=$build "$root/tools/release.sh" --releases "$pair" --out "$pair/updater.exe" 2>&1)
code=$?
status=0
if [ $code -eq 0 ]; then
  echo "the release command succeeded"; status=1
fi
wanted="$library is $size bytes, more than the 16777216 bytes (16 MiB) that a patch can rebuild"
case $output in
  *"$wanted"*) ;;
  *) echo "no message: $wanted"; status=1 ;;
esac
if [ -e "$pair/updater.exe" ] || [ -e "$build/payload" ] || [ -e "$build/bin" ]; then
  echo "something was built or handed out:"; ls "$build" "$pair"; status=1
fi
[ $status -eq 0 ] && echo "refused as expected: $wanted" || printf '%s\n' "--- output:" "$output"
exit $status
