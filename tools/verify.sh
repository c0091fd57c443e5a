#!/usr/bin/env bash
# Proves what an updater does, before anyone is given it.
#
#   tools/verify.sh UPDATER --releases DIR [--work FOLDER]
#
# Runs UPDATER under Wine, headless, on a fresh copy of DIR/kiv-1.0/, answering every prompt
# (welcome: OK, confirm: "Install", completion notice: Close), and checks that it ends with exit
# code 0, that the installation then holds exactly the files of DIR/kiv-1.1/, byte for byte,
# that no workspace is left in its temporary folder or the Windows folder's Temp, and that a second run says the
# installation is already updated (exit code -1). The run is kiv_verify (tools/verify/), built in
# build/ (or $KIV_BUILD_DIR), in a Wine prefix made anew each time at FOLDER/wineprefix (default
# FOLDER: the build's verify/) on an X display of its own, so that it can run beside the tests.
# Exit code 0 when everything held, 1 when anything did not (the report says what), 2 for a bad
# command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '4,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
updater="" releases="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --releases) [ $# -ge 2 ] || usage; releases=$2; shift 2 ;;
    --work) [ $# -ge 2 ] || usage; work=$2; shift 2 ;;
    -*) usage ;;
    *) [ -z "$updater" ] || usage; updater=$1; shift ;;
  esac
done
if [ -z "$updater" ] || [ -z "$releases" ]; then usage; fi
if [ ! -f "$updater" ]; then echo "verify.sh: no updater at $updater" >&2; exit 2; fi
for release in kiv-1.0 kiv-1.1; do
  if [ ! -d "$releases/$release" ]; then echo "verify.sh: no $release/ in $releases" >&2; exit 2; fi
done
updater=$(realpath "$updater")
releases=$(realpath "$releases")

build=${KIV_BUILD_DIR:-$root/build}
"$root/tools/setup.sh" >/dev/null
mkdir -p "$build"
# Runs side by side (the tests run several) share the build folder: one build at a time. The
# build's output is shown only when it fails. In the Wine 10 root (tools/test.sh) the host has
# built it, and there is no compiler.
if [ -z "${KIV_BUILT_ON_HOST:-}" ] && ! log=$(flock "$build/.verify.lock" sh -c '
      [ -f "$1/CMakeCache.txt" ] || "$2/tools/configure.sh" "$1"
      cmake --build "$1" --target kiv_verify' sh "$build" "$root" 2>&1); then
  echo "$log" >&2
  echo "verify.sh: cannot build kiv_verify in $build" >&2
  exit 1
fi

work=$(mkdir -p "${work:-$build/verify}" && realpath "${work:-$build/verify}")
source "$root/tools/wine-env.sh" "$build"
# A prefix of this run's own: nothing of an earlier run, nor the tests' prefix, its registry
# value or its installations, can make an updater pass.
export WINEPREFIX="$work/wineprefix"
rm -rf "$WINEPREFIX" "$work/run"
mkdir -p "$work/run"

# The prefix (some 600 MB) is removed once an updater has passed; after a failure it stays, with
# the installation as the updater left it.
status=1
kiv_after_session() {
  if [ "$status" -eq 0 ]; then
    rm -rf "$WINEPREFIX" "$work/run"
  else
    echo "verify.sh: the prefix is kept for inspection: $WINEPREFIX (installation: drive_c/Program Files/Kiv)" >&2
  fi
}
kiv_wine_session

# The report's lines as Unix text: the program writes them through the C run-time's text mode.
wine "$build/bin/kiv_verify.exe" --updater "$updater" --releases "$releases" --work "$work/run" | tr -d '\r' \
  && status=0 || status=${PIPESTATUS[0]}
exit "$status"
