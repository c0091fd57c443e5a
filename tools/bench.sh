#!/usr/bin/env bash
# Builds and runs the benchmarks, and prints each figure as a ratio measured side by side in
# this run, beside its goal:
#   1. the MD5 engine against OpenSSL's MD5, both built natively from the same source;
#   2. fileDigest under Wine against the same engine fed from memory;
#   3. the install stage under Wine against its floor (the delta tool, the digests and the flushed
#      writes), and against the old floor (the delta tool and plain copies);
#   4. the updater's bytes outside its payload against the smallest NSIS installer;
#   5. the carried delta tool (our own run-time) against the same tool on the C run-time DLL;
#   6. the delta tool's peak memory while it decodes each patch, beside the libraries' size;
#   7. the patches' size: our encoder against the tool's own at its best settings (-9) in the
#      same form, and those against the tool's defaults; our encoder's time and peak memory.
# Writes BUILD/bench/results.md and the raw figures (*.json) beside it. Uses the build's Wine
# prefix and ends its server afterwards, as the test command does: never both at once on one build.
#
#   tools/bench.sh                   the sample product, in build/ (or $KIV_BUILD_DIR)
#   tools/bench.sh --releases DIR    a maker's release trees, DIR/kiv-1.0/ and DIR/kiv-1.1/, in a
#                                    build of their own, build-bench-<name of DIR>/ beside build/
#                                    (or $KIV_BUILD_DIR); only the figures that depend on the
#                                    release files: 2, 3, 5, 6 and 7
#
# KIV_BENCH_ROUNDS sets the rounds of each measurement (default: 15 for MD5, 11 for fileDigest,
# 31 for the install stage, whose times vary most from round to round, 21 for the delta tool, 5
# for the tool's memory). On libraries of 16 MB the whole run, a first build included, took
# about four minutes on 16 shared cores.
set -euo pipefail
kiv_root=$(cd "$(dirname "$0")/.." && pwd)

releases=
case "$#:${1:-}" in
  0:) ;;
  2:--releases)
    [ -d "$2" ] || { echo "bench: no folder $2" >&2; exit 2; }
    releases=$(cd "$2" && pwd) ;;
  *) echo "usage: tools/bench.sh [--releases DIR]" >&2; exit 2 ;;
esac
if [ -n "$releases" ]; then
  for release in kiv-1.0 kiv-1.1; do
    [ -d "$releases/$release" ] || { echo "bench: $releases/$release is missing" >&2; exit 2; }
  done
  export KIV_BUILD_DIR=${KIV_BUILD_DIR:-$kiv_root/build-bench-$(basename "$releases")}
  # The build works on a copy of its own (times kept, so an unchanged tree rebuilds nothing):
  # the trees given may be laid out anew by others while the benchmarks run.
  copy="$KIV_BUILD_DIR/releases"
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -a "$releases/kiv-1.0" "$releases/kiv-1.1" "$copy/"
  for release in kiv-1.0 kiv-1.1; do
    diff -r "$releases/$release" "$copy/$release" >/dev/null ||
      { echo "bench: $releases/$release changed while it was copied; run again" >&2; exit 1; }
  done
  export KIV_CMAKE_ARGS="${KIV_CMAKE_ARGS:-} -DKIV_RELEASES_DIR=$copy"
fi

# shellcheck source=build.sh
source "$kiv_root/tools/build.sh"
for tool in makensis g++ objdump; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (packages nsis, g++, binutils)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (package time)" >&2; exit 1; }
[ -f /usr/include/openssl/md5.h ] || { echo "bench: OpenSSL's headers are missing (package libssl-dev)" >&2; exit 1; }
cmake --build "$kiv_build" --target kiv_bench

# shellcheck source=/dev/null
source "$kiv_build/bench/paths.sh"
# shellcheck source=/dev/null
source "$kiv_build/generated/release_layout.sh"
bench_release_10=$kiv_release_10
bench_release_11=$kiv_release_11
results="$kiv_build/bench"
rounds=${KIV_BENCH_ROUNDS:-}
mkdir -p "$results/native"
# Nothing of an earlier run may reach this run's report.
(cd "$results" && rm -f md5.json file_digest.json install.json updater_pe.json link_map.json map_check.txt \
  tool_decode.json patch_size.json tool_memory.json releases.txt results.md)
echo "${releases:-the sample product}" >"$results/releases.txt"

if [ -z "$releases" ]; then
  echo "== 1. MD5 engine against OpenSSL (native, g++ -O2)"
  # The engine's own source, which uses nothing of Windows.
  g++ -std=c++17 -O2 -Wall -Wextra -Wno-deprecated-declarations -I "$kiv_root" \
    "$kiv_root/digest/md5.cpp" "$kiv_root/tools/bench/native/md5_engine_bench.cpp" \
    -lcrypto -o "$results/native/md5_engine_bench"
  objdump -d --no-show-raw-insn -C "$results/native/md5_engine_bench" |
    awk '/<kiv::Md5::transform\(/,/^$/' >"$results/md5_transform.s"
  "$results/native/md5_engine_bench" "${rounds:-15}" "$results/md5.json"
fi

kiv_wine_session

echo "== 2. fileDigest against the engine fed from memory (Wine)"
wine "$bench_bin/bench_file_digest.exe" "$bench_release_10/kiv_lib.dll" "${rounds:-11}" "$results/file_digest.json"

echo "== 3. Install stage against its floor (Wine)"
wine "$bench_bin/bench_install.exe" "$bench_updater" "$bench_delta_tool" "$bench_patches" \
  "$bench_release_10" "$bench_release_11" "$results/work" "${rounds:-31}" "$results/install.json"

if [ -z "$releases" ]; then
  echo "== 4. Size against the smallest NSIS installer"
  python3 "$kiv_root/tools/bench/pe_resources.py" "$bench_updater" "$results/updater_pe.json"
  # The map comes from a second link of the same inputs; it describes updater.exe only if that
  # link gave the same bytes.
  if cmp -s "$bench_updater" "$bench_bin/bench_updater_map.exe"; then
    echo "byte for byte the same as updater.exe" >"$results/map_check.txt"
  else
    echo "NOT the same bytes as updater.exe: the breakdown is approximate" | tee "$results/map_check.txt" >&2
  fi
  python3 "$kiv_root/tools/bench/link_map.py" "$bench_bin/updater.map" "$results/link_map.json"
  rm -rf "$results/nsis"
  mkdir -p "$results/nsis"
  for compressor in zlib bzip2 lzma "/SOLID zlib" "/SOLID bzip2" "/SOLID lzma"; do
    name=$(echo "$compressor" | tr -d '/' | tr ' ' '-')
    makensis -V1 -DOUTFILE="$results/nsis/$name.exe" "-DCOMPRESSOR=$compressor" \
      "$kiv_root/tools/bench/smallest_installer.nsi"
  done
fi

echo "== 5. The delta tool on our run-time against the C run-time build (Wine)"
winpath() { winepath -w "$1"; }
wine "$bench_bin/bench_tool_decode.exe" "$(winpath "$bench_delta_tool")" "$(winpath "$bench_delta_tool_crt")" \
  "$(winpath "$bench_patches")" "$(winpath "$bench_release_10")" "$(winpath "$bench_release_11")" \
  "$(winpath "$results/tool work")" "${rounds:-21}" "$(winpath "$results/tool_decode.json")"

echo "== 6. The delta tool's peak memory while decoding (Wine)"
python3 "$kiv_root/tools/bench/tool_memory.py" "$bench_delta_tool" "$bench_delta_tool_crt" "$bench_patches" \
  "$bench_release_10" "$bench_release_11" "$results/memory work" "${rounds:-5}" "$results/tool_memory.json"

# Last, and in the prefix that the build made its patches in, since the procedure ends that
# prefix's server: the timed figures above never share the machine with it.
echo "== 7. Patch size: our encoder against the tool's own, in the same form (decoded under Wine)"
python3 "$kiv_root/tools/bench/patch_size.py" "$bench_delta_tool" "$bench_encoder" "$bench_release_10" "$bench_release_11" \
  "$bench_patches" "$results/patch work" "$bench_patches/wineprefix" "$results/patch_size.json"

python3 "$kiv_root/tools/bench/report.py" "$results"
