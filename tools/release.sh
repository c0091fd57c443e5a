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
# makes both patches with our encoder (it prints which encoder made each), and checks each
# patch's form and that the delta tool it builds decodes it to the 1.1 library before anything
# is embedded. With --cert and --key the result is Authenticode-signed and its signature
# checked. The very bytes to be handed out are then run under Wine on a fresh copy of
# kiv-1.0/ (tools/verify.sh): they must give kiv-1.1/ byte for byte, leave no workspace, and
# find the installation updated on a second run. Only then is the updater copied to FILE
# (default build-release/updater.exe); otherwise the command fails with the report and leaves
# no file at FILE. The build folder is build-release/ (or $KIV_BUILD_DIR).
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
    *) sed -n '4,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
if [ -z "$releases" ]; then echo "release.sh: --releases is required" >&2; exit 2; fi
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  echo "release.sh: --cert and --key go together" >&2; exit 2
fi

build=${KIV_BUILD_DIR:-$root/build-release}
out=${out:-$build/updater.exe}
# Whatever an earlier run left at FILE is not this run's result; a failure leaves nothing there.
rm -f "$out"
handed_out=""
trap '[ -n "$handed_out" ] || rm -f "$out" "$out.part"' EXIT
"$root/tools/setup.sh"
"$root/tools/configure.sh" "$build" -DKIV_RELEASES_DIR="$releases" "${options[@]}"
cmake --build "$build" --target updater

# The updater as it is to be handed out: what is verified is what is copied to FILE.
staged="$build/staged/updater.exe"
mkdir -p "$build/staged"
rm -f "$staged"
if [ -n "$cert" ]; then
  "$root/tools/sign.sh" "$build/bin/updater.exe" "$staged" "$cert" "$key" "$password"
  echo "signed and verified"
else
  cp "$build/bin/updater.exe" "$staged"
fi
if ! KIV_BUILD_DIR="$build" "$root/tools/verify.sh" "$staged" --releases "$releases"; then
  echo "release.sh: the updater did not pass the verification above; nothing handed out" >&2
  exit 1
fi
cp "$staged" "$out.part"
mv -f "$out.part" "$out"
handed_out=yes
echo "updater: $out ($(stat -c %s "$out") bytes, verified)"
sed 's/^/  /' "$build/generated/release_digests.txt"
echo "patches:"
sed 's/^/  /' "$build/payload/patch_encoders.txt"
