#!/usr/bin/env bash
# The main job: sets the machine up, builds the updater, and updates a sample Kiv 1.0
# installation under Wine. With a display the person answers the prompts; without one (CI, a
# server) the demo answers them, prints them and saves a screenshot of each.
set -euo pipefail
# Only what the demo runs is set up and built: Wine 8 without the tests' second Wine, and the
# updater, the sample's release trees and the demo program without the test programs.
kiv_setup_args=--demo
kiv_targets="updater release_trees kiv_demo"
source "$(dirname "$0")/build.sh"

folder='C:\Program Files\Kiv 1.0 sample'
demo_exe="$kiv_build/bin/kiv_demo.exe"

# The release trees of this build and the files an update installs.
# shellcheck source=/dev/null
source "$kiv_build/generated/release_layout.sh"
files=("${kiv_installed_files[@]}")
release10=$kiv_release_10
release11=$kiv_release_11

if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ] && xset q >/dev/null 2>&1; then
  kiv_wine_session --person
  wine "$demo_exe" --interactive --folder "$folder" --release "$release10"
  exit
fi

kiv_wine_session

installed="$WINEPREFIX/drive_c/Program Files/Kiv 1.0 sample"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
out="$kiv_build/demo"
rm -rf "$out"
mkdir -p "$out"
# The workspace lies in the temporary folder, or in the Windows folder's Temp where the temporary
# folder cannot keep it private (under Wine every time: Wine keeps no descriptor).
windows_temp="$WINEPREFIX/drive_c/windows/temp"
workspaces() { find "$temp" "$windows_temp" -maxdepth 1 -name '{*}' 2>/dev/null | sort; }
before_temp=$(workspaces)

digest() { if [ -f "$1" ]; then md5sum "$1" | cut -c1-32; else echo "(missing)"; fi; }

echo "== Updating a sample Kiv 1.0 installation"
for f in "${files[@]}"; do digest "$release10/$f"; done > "$out/before.txt"
wine "$demo_exe" --auto --confirm install --keep --folder "$folder" --release "$release10" \
  --out "$(winepath -w "$out")"

echo
echo "== What changed in $folder"
status=0
printf '%-22s %-32s %-32s %s\n' file before after "1.1 release"
i=0
while read -r before; do
  f=${files[$i]}
  after=$(digest "$installed/$f")
  wanted=$(digest "$release11/$f")
  mark="matches"
  [ "$after" = "$wanted" ] || { mark="DIFFERS"; status=1; }
  printf '%-22s %-32s %-32s %s\n' "$f" "$before" "$after" "$mark"
  i=$((i + 1))
done < "$out/before.txt"

echo
echo "== Temporary folders $temp and $windows_temp"
if [ "$(workspaces)" = "$before_temp" ]; then
  echo "no workspace left behind"
else
  echo "workspace left behind:"; comm -13 <(echo "$before_temp") <(workspaces); status=1
fi

echo
echo "== Running the updater once more on the same installation"
mkdir -p "$out/again"
wine "$demo_exe" --again --folder "$folder" --out "$(winepath -w "$out/again")" || status=1

echo
if [ $status -eq 0 ]; then
  echo "Demo complete: the installation is at 1.1; screenshots in $out"
else
  echo "Demo FAILED" >&2
fi
exit $status
