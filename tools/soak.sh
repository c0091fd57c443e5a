#!/usr/bin/env bash
# Runs the test command N times in a row and prints a table of the runs and what failed in each,
# under each Wine: the machine's Wine 8 and the Debian 13 root's Wine 10 (tools/test.sh).
#
#   tools/soak.sh N [--load]
#
# The first run starts from an empty build folder, and so from a fresh Wine prefix, as CI does
# on a clean clone; the later runs reuse the build and the prefix, as a developer's do. With
# --load, busy loops keep half of the processors this command may use occupied for the whole
# soak. Each run's output is kept in build-soak/run-K.log (or $KIV_SOAK_LOGS). Exits non-zero
# when any run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-}
load=no
[ "${2:-}" = --load ] && load=yes
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]] || { [ $# -gt 1 ] && [ "$load" = no ]; } || [ $# -gt 2 ]; then
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
fi
build=${KIV_BUILD_DIR:-$root/build}
logs=${KIV_SOAK_LOGS:-$root/build-soak}
mkdir -p "$logs"

burners=()
stop_load() { [ ${#burners[@]} -eq 0 ] || kill "${burners[@]}" 2>/dev/null || true; }
trap stop_load EXIT
if [ "$load" = yes ]; then
  for _ in $(seq $(( ($(nproc) + 1) / 2 ))); do
    sh -c 'while :; do :; done' &
    burners+=($!)
  done
fi

rows=()
failed=0
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  if [ "$run" -eq 1 ]; then
    # Volumes that an interrupted run left mounted in the build folder go first.
    while read -r mounted; do umount -l "$mounted" 2>/dev/null || true; done < <(
      awk '{ gsub(/\\040/, " ", $2); print $2 }' /proc/mounts | grep -F "$build/" || true)
    rm -rf "$build"
  fi
  start=$(date +%s)
  if "$root/tools/test.sh" >"$log" 2>&1; then result=passed; else result=FAILED; failed=$((failed + 1)); fi
  seconds=$(( $(date +%s) - start ))
  # Each Wine's verdict, ctest's list of failed entries (not those it lists as skipped) and the
  # scenarios that gtest names as failed in them: the Wine 8 run's output comes first, the Wine 10
  # run's after its heading.
  wine8=$(sed -n 's/^Wine 8: \([A-Za-z]*\); Wine 10: .*/\1/p' "$log")
  wine10=$(sed -n 's/^Wine 8: .*; Wine 10: \([A-Za-z]*\)$/\1/p' "$log")
  failures=()
  for part in 8 10; do
    if [ "$part" = 8 ]; then range='1,/^== Wine 10/p'; else range='/^== Wine 10/,$p'; fi
    entries=$(sed -n "$range" "$log" | sed -n '/ (Skipped)$/d; s/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' | paste -sd ' ' -)
    cases=$(sed -n "$range" "$log" | sed -n 's/^\[  FAILED  \] \([^ ,]*\).*([0-9]* ms)$/\1/p' | sed 's/.*\///' | sort -u | paste -sd ' ' -)
    failures+=("${entries:--}" "${cases:--}")
  done
  rows+=("$(printf '| %3d | %-6s | %5d | %-6s | %-6s | %s | %s | %s | %s |' "$run" "$result" "$seconds" \
    "${wine8:--}" "${wine10:--}" "${failures[@]}")")
  echo "run $run of $runs: $result in ${seconds} s (Wine 8: ${wine8:-no result}, Wine 10: ${wine10:-no result})"
done

echo
echo "soak: $runs runs of tools/test.sh on $(nproc) processors, load: $load"
echo "| run | result | s | Wine 8 | Wine 10 | Wine 8 failed entries | Wine 8 failed cases | Wine 10 failed entries | Wine 10 failed cases |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
