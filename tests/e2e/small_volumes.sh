#!/bin/sh
# Small volumes for the install tests: tmpfs mounts in a folder of the build, each sized from the
# files the install stage writes, so that a temporary folder on it runs out of room at one known
# step: the workspace folder, the tool, the first patch, the first rebuilt library, the first
# page file, the first kept copy of an installed file.
#
#   small_volumes.sh mount ROOT TOOL PATCH1 PATCH2 LIBRARY1 LIBRARY2 PAGE...
#   small_volumes.sh unmount ROOT
#
# The files are those the workspace receives, in the order the install writes them. tmpfs
# counts whole pages of 4096 bytes per file and nothing for folders, so the sizes are exact.
# Mounting needs root. Where it is refused, the script says so and still succeeds: the tests
# that need a volume find that it is not a small one and are skipped with that reason.
set -u
action=$1
root=$2
shift 2

pages() { echo $((($(stat -c %s "$1") + 4095) / 4096)); }

volume() {  # name, size in pages, inode limit or empty
  folder="$root/$1"
  if mountpoint -q "$folder" 2>/dev/null; then
    umount "$folder" 2>/dev/null || umount -l "$folder" 2>/dev/null || true
  fi
  [ "$action" = mount ] || return 0
  mkdir -p "$folder"
  options="size=$(($2 * 4))k"
  [ -n "$3" ] && options="$options,nr_inodes=$3"
  mount -t tmpfs -o "$options" kiv-e2e "$folder" 2>/dev/null ||
    echo "small_volumes.sh: cannot mount a tmpfs at $folder (not root?); its tests are skipped"
}

names="no room for a folder|no room for the tool|no room for a patch|no room for a library|no room for a page file|no room for the kept files|for an installation"
if [ "$action" = unmount ]; then
  IFS='|'
  for name in $names; do volume "$name" 0 ""; done
  exit 0
fi

tool=$(pages "$1")
patch1=$(pages "$2")
patch2=$(pages "$3")
library1=$(pages "$4")
library2=$(pages "$5")
shift 5
page_files=0
for page in "$@"; do page_files=$((page_files + $(pages "$page"))); done
workspace=$((tool + patch1 + patch2 + library1 + library2 + page_files))

# Only the root folder's inode: the workspace folder cannot be made.
volume "no room for a folder" 256 1
volume "no room for the tool" $((tool - 1)) ""
volume "no room for a patch" "$tool" ""
volume "no room for a library" $((tool + patch1)) ""
volume "no room for a page file" $((tool + patch1 + patch2 + library1 + library2)) ""
# Everything written, and one page of the first installed file's kept copy.
volume "no room for the kept files" $((workspace + 1)) ""
# An installation of its own, with room for two of it; the tests fill it to the room they need.
volume "for an installation" $((workspace * 3)) ""
exit 0
