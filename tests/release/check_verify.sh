#!/usr/bin/env bash
# check_verify.sh SOURCE BUILD UPDATER DAMAGED_UPDATER RELEASES WORK
# tools/verify.sh against a table of updaters and release folders, each folder made in WORK from
# the trees RELEASES that the updaters were built from. The product's updater must pass against
# the trees themselves; against trees it was not made for, and the test build whose first patch
# decodes to a wrong library (DAMAGED_UPDATER) even against its own trees, verify.sh must fail
# with a report that names what differed. The cases run side by side, each in a Wine prefix and
# on a display of its own (never the test suite's).
set -euo pipefail
source_dir=${1:?source} build=${2:?build folder} product=${3:?updater} damaged=${4:?damaged updater}
releases=${5:?release trees} work=${6:?work folder}
rm -rf "$work"
mkdir -p "$work"

# name | updater | change to the copied trees (append FILE: one more line in it; add FILE: a new
# file) | exit code | lines that the report's result must hold, each in a field of its own
cases=(
  "same trees|product||0|verified: the updater brings kiv-1.0 to kiv-1.1, byte for byte"
  "a changed 1.1 page|product|append kiv-1.1/ui/Info.htm|1|  the installation: different ui\\Info.htm"
  "a file only in 1.1|product|add kiv-1.1/ui/News.htm|1|  the installation: missing ui\\News.htm"
  "a file only in 1.0|product|add kiv-1.0/Readme 1.0.txt|1|  the installation: added Readme 1.0.txt"
  "another 1.0 library|product|append kiv-1.0/kiv_lib.dll|1|  the update: unexpected at prompt 2: #32770 \"Kiv v1 updater\": \"Unable to determine install path."
  "a damaged patch|damaged||1|  the update: an error box at prompt 3: \"|  the installation: different kiv_lib.dll"
)

run_case() {
  local folder=$1 updater=$2 change=$3
  cp -r "$releases" "$folder/releases"
  case "$change" in
    append\ *) echo "changed at test time" >>"$folder/releases/${change#append }" ;;
    add\ *) echo "only in this tree" >"$folder/releases/${change#add }" ;;
  esac
  local status=0
  KIV_BUILD_DIR="$build" "$source_dir/tools/verify.sh" "$updater" --releases "$folder/releases" --work "$folder" \
    >"$folder/report.txt" 2>&1 || status=$?
  echo "$status" >"$folder/status"
}

# verify.sh builds kiv_verify one run at a time: the first to come builds it if anything is due.
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name which change _ <<<"$entry"
  mkdir -p "$work/$i"
  if [ "$which" = damaged ]; then updater=$damaged; else updater=$product; fi
  run_case "$work/$i" "$updater" "$change" &
  i=$((i + 1))
done
wait

failed=0
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name _ _ expected lines <<<"$entry"
  folder="$work/$i"
  status=$(cat "$folder/status")
  result=$(sed -n '/^== Result$/,$p' "$folder/report.txt")
  missing=()
  IFS='|' read -r -a wanted <<<"$lines"
  for line in "${wanted[@]}"; do
    grep -qF -- "$line" <<<"$result" || missing+=("$line")
  done
  if [ "$status" != "$expected" ] || [ ${#missing[@]} -gt 0 ]; then
    echo "FAILED: $name: exit code $status (expected $expected)"
    for line in "${missing[@]}"; do echo "  the result lacks: $line"; done
    cat "$folder/report.txt"
    failed=1
  else
    echo "as expected: $name: exit code $status"
    sed -n '/^NOT verified:$/,$p' <<<"$result"
  fi
  i=$((i + 1))
done
if [ $failed -eq 0 ]; then rm -rf "$work"; fi
exit $failed
