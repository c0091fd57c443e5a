#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test under Wine 8, the machine's own,
# headless; and the tests that run under Wine (ctest label wine10) under Debian 13's Wine 10 as
# well, in the root that tools/setup.sh makes (tools/wine10-root.sh). Arguments go to ctest, in
# both runs. The command fails when either run fails.
set -euo pipefail
source "$(dirname "$0")/build.sh"

# The Wine 10 run works on a copy of the build folder, seen inside the root at the build folder's
# own path, so that ctest's paths hold and neither run touches the other's work folders, prefix
# or registry. Its prefix stays outside the copy, which is made anew for each part of the run.
wine10_copy="$kiv_build/wine10/build"
wine10_prefix="$kiv_build/wine10/wineprefix"
wine10_log="$kiv_build/wine10/ctest.log"
wine10_pid=""
rm -rf "$kiv_build/wine10"
mkdir -p "$wine10_prefix"
: >"$wine10_log"

# The build folder without what is the Wine 8 run's alone: its prefix, the release tests' own
# build folders and ctest's records.
copy_build() {
  rm -rf "$wine10_copy"
  mkdir -p "$wine10_copy"
  tar -C "$kiv_build" --exclude=./wineprefix --exclude=./wine10 --exclude='./real_releases/*/build' \
      --exclude=./real_releases/packages --exclude=./Testing -cf - . | tar -C "$wine10_copy" -xf -
}

# wine10_start ARGS...: starts ctest with ARGS in the root, in a Wine session of its own there,
# appending to the log; wine10_wait waits for it and says whether it passed. Started as one
# simple command, the run is the very process that $! names (wine10-root.sh becomes unshare), so
# that ending it ends everything in the root.
wine10_start() {
  "$kiv_root/tools/wine10-root.sh" run "$kiv_root" "$wine10_copy:$kiv_build" "$wine10_prefix:$kiv_build/wineprefix" \
    -- env KIV_BUILT_ON_HOST=1 bash -c '
      source "$0/tools/wine-env.sh" "$1" && kiv_wine_session || exit
      echo "-- $(wine --version) in Debian $(cat /etc/debian_version): ctest ${*:2}"
      ctest --test-dir "$1" --output-on-failure -j "$(nproc)" "${@:2}"' "$kiv_root" "$kiv_build" "$@" \
    >>"$wine10_log" 2>&1 &
  wine10_pid=$!
}
wine10_wait() {
  local status=0
  wait "$wine10_pid" || status=$?
  wine10_pid=""
  return "$status"
}

# A stopped or failed test command ends the Wine 10 run too.
kiv_after_session() {
  if [ -n "$wine10_pid" ]; then
    kill "$wine10_pid" 2>/dev/null || true
    wait "$wine10_pid" 2>/dev/null || true
  fi
}

# The host's run in two parts, which together are the one ctest run that the arguments select:
# first the tests that run side by side (among them the release tests, which make the updaters
# that the Wine 10 run's second part takes), then the ones that run one at a time, with the
# clean-up of the fixtures that they hold (the small volumes). ctest itself runs them in this
# order; the split only says when the first part is over.
host_parts() {
  ctest --test-dir "$kiv_build" --show-only=json-v1 "$@" | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
props = {t["name"]: {p["name"]: p["value"] for p in t.get("properties", [])} for t in tests}
serial = {name for name, p in props.items() if p.get("RUN_SERIAL")}
held = {fixture for name in serial for fixture in props[name].get("FIXTURES_REQUIRED", [])}
later = serial | {name for name, p in props.items() if set(p.get("FIXTURES_CLEANUP", [])) & held}
for part in ([n for n in props if n not in later], [n for n in props if n in later]):
    print("^(" + "|".join(part) + ")$" if part else "")'
}
# host_ctest REGEX ARGS...: the tests that REGEX names exactly; their fixtures are in it already.
host_ctest() {
  local names=$1
  shift
  [ -z "$names" ] || ctest --test-dir "$kiv_build" --output-on-failure -j "$(nproc)" "$@" -R "$names" -FA '.*'
}

kiv_wine_session
trap 'exit 130' INT
trap 'exit 143' TERM
parts=$(host_parts "$@")
{ read -r first; read -r second; } <<<"$parts"

# The Wine 10 run's first part: the tests that need nothing made by the host's tests.
copy_build
wine10_start "$@" -L wine10 -LE release_made

wine8=passed
echo "== Wine 8: $(wine --version) on this machine"
host_ctest "$first" "$@" || wine8=FAILED
wine10=passed
wine10_wait || wine10=FAILED
# Its second part, beside the host's: the tests that run the updaters that the host's release
# tests made. The fixtures that made them are not set up again.
copy_build
wine10_start "$@" -L release_made -FA 'signed_updater|real_updater_'
host_ctest "$second" "$@" || wine8=FAILED
wine10_wait || wine10=FAILED

echo
echo "== Wine 10, in the Debian 13 root"
cat "$wine10_log"
echo
echo "Wine 8: $wine8; Wine 10: $wine10"
[ "$wine8" = passed ] && [ "$wine10" = passed ] || exit 1
# The Wine 10 run's copy and prefix are kept for a look after a failure only.
rm -rf "$kiv_build/wine10"
