#!/usr/bin/env bash
# check_verify.sh SOURCE BUILD UPDATER RELEASES WORK
# tools/verify.sh against a table of release folders, each made in WORK from the trees RELEASES
# that UPDATER was built from: the trees themselves must pass; trees that the updater was not
# made for must fail, with a report that names what differed. The cases run side by side, each
# in a Wine prefix and on a display of its own (never the test suite's).
set -euo pipefail
source_dir=${1:?source} build=${2:?build folder} updater=${3:?updater} releases=${4:?release trees}
work=${5:?work folder}
rm -rf "$work"
mkdir -p "$work"

# name | change to the copied trees (append FILE: one more line in it; add FILE: a new file)
#      | exit code | a line that the report's result must hold
cases=(
  "same trees||0|verified: the updater brings kiv-1.0 to kiv-1.1, byte for byte"
  "a changed 1.1 page|append kiv-1.1/ui/Info.htm|1|  the installation: different ui\\Info.htm"
  "a file only in 1.1|add kiv-1.1/ui/News.htm|1|  the installation: missing ui\\News.htm"
  "a file only in 1.0|add kiv-1.0/Readme 1.0.txt|1|  the installation: added Readme 1.0.txt"
  "another 1.0 library|append kiv-1.0/kiv_lib.dll|1|  the update: unexpected at prompt 2: #32770 \"Kiv v1 updater\": \"Unable to determine install path."
)

run_case() {
  local folder=$1 change=$2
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

# The first case builds kiv_verify if needed; the others then only find it built.
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name change _ _ <<<"$entry"
  mkdir -p "$work/$i"
  run_case "$work/$i" "$change" &
  i=$((i + 1))
done
wait

failed=0
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name _ expected line <<<"$entry"
  folder="$work/$i"
  status=$(cat "$folder/status")
  result=$(sed -n '/^== Result/,$p' "$folder/report.txt")
  if [ "$status" != "$expected" ] || ! grep -qF -- "$line" <<<"$result"; then
    echo "FAILED: $name: exit code $status (expected $expected); the result should hold: $line"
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
