#!/usr/bin/env bash
# Builds and runs the benchmarks, and prints each figure as a ratio measured side by side in
# this run, beside its goal:
#   1. the MD5 engine against OpenSSL's MD5, both built natively from the same source;
#   2. fileDigest under Wine against the same engine fed from memory;
#   3. the install stage under Wine against its floor (the delta tool alone plus the copies);
#   4. the updater's bytes outside its payload against the smallest NSIS installer;
#   5. the carried delta tool (our own run-time) against the same tool on the C run-time DLL.
# Writes BUILD/bench/results.md and the raw figures (*.json) beside it. Uses the build's Wine
# prefix and ends its server afterwards, as the test command does: never both at once on one build.
#
# KIV_BUILD_DIR picks the build folder (default build/); KIV_BENCH_ROUNDS the rounds of each
# measurement (default: 15 for MD5, 11 for fileDigest, 31 for the install stage, whose times
# vary most from round to round, 21 for the delta tool).
set -euo pipefail
kiv_root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=build.sh
source "$kiv_root/tools/build.sh"
for tool in makensis g++ objdump; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (packages nsis, g++, binutils)" >&2; exit 1; }
done
[ -f /usr/include/openssl/md5.h ] || { echo "bench: OpenSSL's headers are missing (package libssl-dev)" >&2; exit 1; }
cmake --build "$kiv_build" --target kiv_bench

# shellcheck source=/dev/null
source "$kiv_build/bench/paths.sh"
results="$kiv_build/bench"
rounds=${KIV_BENCH_ROUNDS:-}
mkdir -p "$results/native"

echo "== 1. MD5 engine against OpenSSL (native, g++ -O2)"
# The engine's own source, compiled with a few Win32 declarations of ours standing in for
# <windows.h>; only the engine is called.
g++ -std=c++17 -O2 -Wall -Wextra -Wno-deprecated-declarations \
  -I "$kiv_root/tools/bench/native" -I "$kiv_root" \
  "$kiv_root/digest/md5.cpp" "$kiv_root/tools/bench/native/native_win32.cpp" \
  "$kiv_root/tools/bench/native/md5_engine_bench.cpp" -lcrypto -o "$results/native/md5_engine_bench"
objdump -d --no-show-raw-insn -C "$results/native/md5_engine_bench" |
  awk '/<kiv::Md5::transform\(/,/^$/' >"$results/md5_transform.s"
"$results/native/md5_engine_bench" "${rounds:-15}" "$results/md5.json"

kiv_xvfb
trap 'wineserver -k 2>/dev/null || true; kiv_xvfb_stop' EXIT
kiv_wine_prefix

echo "== 2. fileDigest against the engine fed from memory (Wine)"
wine "$bench_bin/bench_file_digest.exe" "$bench_release_10/kiv_lib.dll" "${rounds:-11}" "$results/file_digest.json"

echo "== 3. Install stage against its floor (Wine)"
wine "$bench_bin/bench_install.exe" "$bench_updater" "$bench_delta_tool" "$bench_patches" \
  "$bench_release_10" "$bench_release_11" "$results/work" "${rounds:-31}" "$results/install.json"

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

echo "== 5. The delta tool on our run-time against the C run-time build (Wine)"
winpath() { winepath -w "$1"; }
wine "$bench_bin/bench_tool_decode.exe" "$(winpath "$bench_delta_tool")" "$(winpath "$bench_delta_tool_crt")" \
  "$(winpath "$bench_patches")" "$(winpath "$bench_release_10")" "$(winpath "$bench_release_11")" \
  "$(winpath "$results/tool work")" "${rounds:-21}" "$(winpath "$results/tool_decode.json")"

python3 "$kiv_root/tools/bench/report.py" "$results"
