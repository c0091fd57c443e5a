#!/usr/bin/env bash
# Builds the updater for a maker's own release files.
#
#   tools/release.sh --releases DIR [--out FILE]
#                    [--company NAME] [--internal-name NAME] [--copyright TEXT]
#                    [--original-filename NAME]
#                    [--cert FILE --key FILE [--key-password-file FILE]]
#
# DIR holds kiv-1.0/ and kiv-1.1/, each laid out like an installation (kiv_lib.dll,
# TuvoLib.dll, ui/ with the five page files). The build computes the digests from those files,
# makes both patches with the delta tool it builds, and checks each patch's form and that it
# decodes to the 1.1 library before anything is embedded. With --cert and --key the result is
# Authenticode-signed and its signature checked. The build folder is build-release/ (or
# $KIV_BUILD_DIR); the updater is copied to FILE (default build-release/updater.exe).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
releases="" out="" cert="" key="" password=""
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --releases) releases=$(cd "${2:?}" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --company) options+=("-DKIV_COMPANY_NAME=$2"); shift 2 ;;
    --internal-name) options+=("-DKIV_INTERNAL_NAME=$2"); shift 2 ;;
    --copyright) options+=("-DKIV_LEGAL_COPYRIGHT=$2"); shift 2 ;;
    --original-filename) options+=("-DKIV_ORIGINAL_FILENAME=$2"); shift 2 ;;
    --cert) cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --key-password-file) password=$2; shift 2 ;;
    *) sed -n '4,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
if [ -z "$releases" ]; then echo "release.sh: --releases is required" >&2; exit 2; fi
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  echo "release.sh: --cert and --key go together" >&2; exit 2
fi

build=${KIV_BUILD_DIR:-$root/build-release}
out=${out:-$build/updater.exe}
"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DKIV_RELEASES_DIR="$releases" "${options[@]}"
cmake --build "$build" --target updater

if [ -n "$cert" ]; then
  "$root/tools/sign.sh" "$build/bin/updater.exe" "$out" "$cert" "$key" "$password"
  echo "signed and verified"
else
  cp "$build/bin/updater.exe" "$out"
fi
echo "updater: $out ($(stat -c %s "$out") bytes)"
sed -n 's/^const char \(expectedDigest[A-Za-z0-9]*\)\[\] = "\(.*\)";/  \1 = \2/p' "$build/generated/release_digests.cpp"
