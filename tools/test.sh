#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test under Wine 8, the machine's own,
# headless; and the tests that run under Wine (ctest label wine10) under Debian 13's Wine 10 as
# well, in the root that tools/setup.sh makes (tools/wine10-root.sh). Arguments go to ctest, in
# both runs. The command fails when either run fails.
set -euo pipefail
source "$(dirname "$0")/build.sh"

# The Wine 10 run is two ctest runs side by side in the root, each on a copy of the build folder
# of its own (seen inside the root at the build folder's own path, so that ctest's paths hold)
# and in a Wine prefix and on a display of its own: no run touches another's work folders,
# registry or screen. Each part's folder, wine10/PART/, holds its copy, its prefix and its log.
wine10=$kiv_build/wine10
wine10_pids=()
rm -rf "$wine10"

# wine10_start PART ARGS...: copies the build folder without what is the host's alone (its
# prefix, the release tests' own build folders, ctest's records) and starts ctest with ARGS in
# the root, in a Wine session of its own there. Started as one simple command, the run is the
# very process that $! names (wine10-root.sh becomes unshare), so that ending it ends everything
# in the root.
wine10_start() {
  local part=$wine10/$1
  shift
  mkdir -p "$part"
  if ! ctest_selects "$@"; then
    echo "-- Wine 10, part $(basename "$part"): no test selected" >"$part/ctest.log"
    return 0
  fi
  mkdir -p "$part/build" "$part/wineprefix"
  tar -C "$kiv_build" --exclude=./wineprefix --exclude=./wine10 --exclude='./real_releases/*/build' \
      --exclude=./real_releases/packages --exclude=./Testing -cf - . | tar -C "$part/build" -xf -
  "$kiv_root/tools/wine10-root.sh" run "$kiv_root" "$part/build:$kiv_build" "$part/wineprefix:$kiv_build/wineprefix" \
    -- env KIV_BUILT_ON_HOST=1 bash -c '
      source "$0/tools/wine-env.sh" "$1" && kiv_wine_session || exit
      echo "-- $(wine --version) in Debian $(cat /etc/debian_version): ctest ${*:2}"
      ctest --test-dir "$1" --output-on-failure -j "$(nproc)" "${@:2}"' "$kiv_root" "$kiv_build" "$@" \
    >"$part/ctest.log" 2>&1 &
  wine10_pids+=($!)
}

# ctest_selects ARGS...: whether ctest, given ARGS, runs any test at all. An empty part is left
# out rather than run: ctest's verdict on a selection of nothing is no verdict on the code.
ctest_selects() {
  ctest --test-dir "$kiv_build" --show-only=json-v1 "$@" |
    python3 -c 'import json, sys; sys.exit(0 if json.load(sys.stdin)["tests"] else 1)'
}

# A stopped or failed test command ends the host's ctest and the Wine 10 runs too.
kiv_after_session() {
  local pid
  [ -z "${host_pid:-}" ] || kill "$host_pid" 2>/dev/null || true
  # unshare waits through other signals; its end ends every process in the root's run.
  for pid in "${wine10_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in ${host_pid:-} "${wine10_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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
# Waited for rather than run in the foreground, so that a signal to this command ends it at once.
host_pid=""
host_ctest() {
  local names=$1 status=0
  shift
  [ -n "$names" ] || return 0
  ctest --test-dir "$kiv_build" --output-on-failure -j "$(nproc)" "$@" -R "$names" -FA '.*' &
  host_pid=$!
  wait "$host_pid" || status=$?
  host_pid=""
  return "$status"
}

kiv_wine_session
trap 'exit 130' INT
trap 'exit 143' TERM
# Either part may be empty; the command substitution drops an empty second line.
parts=$(host_parts "$@")
{ read -r first; read -r second || true; } <<<"$parts"

# The Wine 10 run's first part: the tests that need nothing made by the host's tests.
wine10_start first "$@" -L wine10 -LE release_made

wine8=passed
echo "== Wine 8: $(wine --version) on this machine"
host_ctest "$first" "$@" || wine8=FAILED
# Its second part, beside the first and the host's second: the tests that run the updaters that
# the host's release tests made. The fixtures that made them are not set up again.
wine10_start second "$@" -L release_made -FA 'signed_updater|real_updater_'
host_ctest "$second" "$@" || wine8=FAILED
wine10_result=passed
for pid in "${wine10_pids[@]}"; do wait "$pid" || wine10_result=FAILED; done
wine10_pids=()

echo
echo "== Wine 10, in the Debian 13 root"
cat "$wine10/first/ctest.log" "$wine10/second/ctest.log"
echo
echo "Wine 8: $wine8; Wine 10: $wine10_result"
[ "$wine8" = passed ] && [ "$wine10_result" = passed ] || exit 1
# The Wine 10 run's copies and prefixes are kept for a look after a failure only.
rm -rf "$wine10"
