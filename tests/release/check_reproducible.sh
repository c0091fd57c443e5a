#!/usr/bin/env bash
# check_reproducible.sh SOURCE UPDATER RELEASES WORK
# Builds the updater a second time, from scratch, with the maker's release command pointed at
# the release trees RELEASES that the first build used, in a folder of another name and depth.
# The result must be byte for byte the executable UPDATER of the first build: no time stamp and
# no build path may reach the binary.
set -euo pipefail
source_dir=${1:?source} first=${2:?updater} releases=${3:?release trees} work=${4:?work folder}
second="$work/elsewhere/second build"
rm -rf "$work"
mkdir -p "$second"
KIV_BUILD_DIR="$second" "$source_dir/tools/release.sh" --releases "$releases" --out "$work/updater.exe" >"$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; exit 1; }
if cmp "$first" "$work/updater.exe"; then
  echo "reproducible: $(stat -c %s "$first") bytes, identical in both builds"
  rm -rf "$work"
else
  echo "the two builds differ; the second is kept in $second" >&2
  exit 1
fi
