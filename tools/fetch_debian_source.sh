#!/usr/bin/env bash
# fetch_debian_source.sh PACKAGE WORKDIR
# Unpacks the Debian source package PACKAGE into WORKDIR/src, through an apt configuration
# private to WORKDIR: the machine's own package sources are read, never changed. The source
# entries are the machine's binary entries with their type turned into deb-src.
set -euo pipefail
package=${1:?package}
work=$(mkdir -p "${2:?work folder}" && cd "$2" && pwd)

if [ -f "$work/src/.done" ]; then exit 0; fi

apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$apt_dir/preferences.d"
: > "$apt_dir/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -E 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
fi

apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_dir/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
  -o "Debug::NoLocking=1"
)
apt-get "${apt_opts[@]}" -q update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; exit 1; }

rm -rf "$work/download" "$work/src"
mkdir -p "$work/download"
( cd "$work/download" && apt-get "${apt_opts[@]}" -q source --download-only "$package" ) >"$work/apt-source.log" 2>&1 \
  || { cat "$work/apt-source.log" >&2; exit 1; }
dsc=$(ls "$work"/download/*.dsc | head -1)
dpkg-source --no-check -x "$dsc" "$work/src" >"$work/dpkg-source.log" 2>&1 \
  || { cat "$work/dpkg-source.log" >&2; exit 1; }
touch "$work/src/.done"
# The private package lists (some 20 MB) served only this fetch.
rm -rf "$apt_dir"
