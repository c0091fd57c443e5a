#!/usr/bin/env bash
# The second Wine the tests run under: Debian 13's Wine 10, in a Debian 13 root beside the
# machine's own Debian 12 and its Wine 8. Nothing is built in it: it holds Wine, an X server and
# ctest, and runs test programs that the host built.
#
#   tools/wine10-root.sh make
#   tools/wine10-root.sh run FOLDER[:AT]... -- COMMAND...   (no colon in FOLDER itself)
#
# make: makes the root once (debootstrap, Debian's archive only, from the mirror that this
# machine's own package sources name) and afterwards only adds packages that it lacks. It lives
# outside any clone, at /var/cache/kiv-updater/wine10-root (or $KIV_WINE10_ROOT), so that every
# clone on the machine, CI's fresh ones too, shares it; a new machine makes it anew (about
# 100 s, 1.5 GB).
# run: mounts the kernel's file systems and each FOLDER (FOLDER:AT: at AT) at its own path inside
# the root and runs COMMAND there, with its exit code. The mounts are the run's alone and end
# with it, also when COMMAND fails or the run is interrupted or killed.
set -euo pipefail
root=${KIV_WINE10_ROOT:-/var/cache/kiv-updater/wine10-root}
suite=trixie
# What the tests need inside: Wine, its fonts, a headless X server with its tools, and ctest
# (Debian's cmake package). The tests' shell scripts need only the base system.
packages=(wine wine32:i386 fonts-wine xvfb xauth x11-xserver-utils cmake)

usage() { sed -n '6,7p' "$0" | sed 's/^# *//' >&2; exit 2; }

# The host's Debian mirror, as its own package sources name it: the repository of the host's
# release (not the security archive, which lives elsewhere).
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-get indextargets --format '$(REPO_URI)|$(LABEL)|$(CODENAME)' 'Identifier: Packages' |
    awk -F'|' -v codename="$codename" '$2 == "Debian" && $3 == codename { print $1; exit }'
}

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

missing_in_root() {
  local p
  for p in "${packages[@]}"; do
    in_root dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

install_in_root() {  # packages...
  local log=$root.install.log
  # Package scripts want /proc; it is mounted in a namespace of the install's own, which takes
  # the mount with it when the install ends.
  if ! unshare --mount --propagation private -- bash -c '
         mount -t proc proc "$0/proc" &&
         chroot "$0" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
           sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends \"\$@\" && apt-get clean" sh "$@"' \
         "$root" "$@" >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "wine10-root.sh: installing $* in the root failed (log: $log)" >&2
    exit 1
  fi
  rm -f "$log"
}

make_root() {
  mkdir -p "$(dirname "$root")"
  # Two clones setting up at once make the root once.
  exec 9>"$root.lock"
  flock 9
  if [ ! -f "$root/.complete" ]; then
    local mirror partial=$root.partial
    mirror=$(host_mirror)
    if [ -z "$mirror" ]; then
      echo "wine10-root.sh: this machine's package sources name no Debian mirror" >&2
      exit 1
    fi
    echo "wine10-root.sh: making the Debian 13 root at $root from $mirror"
    rm -rf "$root" "$partial"
    # In a mount namespace of its own: what debootstrap mounts in the new root ends with it.
    unshare --mount --propagation private -- \
      debootstrap --variant=minbase --components=main "$suite" "$partial" "$mirror" >"$partial.log" 2>&1 || {
      tail -20 "$partial.log" >&2
      echo "wine10-root.sh: debootstrap failed (log: $partial.log)" >&2
      exit 1
    }
    rm -f "$partial.log"
    mv "$partial" "$root"
    echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
    in_root dpkg --add-architecture i386
    # shellcheck disable=SC2046
    install_in_root $(missing_in_root)
    touch "$root/.complete"
  fi
  local todo
  todo=$(missing_in_root)
  # shellcheck disable=SC2086
  [ -z "$todo" ] || install_in_root $todo
  echo "wine10-root.sh: Debian 13 root with Wine $(in_root dpkg-query -W -f='${Version}' wine) at $root"
}

# The run: a mount namespace and a process namespace of its own. The kernel's file systems and
# the folders are mounted inside the namespace only, so that nothing of it shows on the machine,
# and the kernel undoes every mount when the namespace ends, however it ends; ending the run
# (unshare's --kill-child) ends every process in it, the Wine server and the X server too.
run_in_root() {
  local binds=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    local from=${1%%:*} at=${1#*:}
    [ "$at" != "$1" ] || at=$from
    binds+=("$(realpath "$from")" "$(realpath -m "$at")")
    shift
  done
  [ $# -gt 1 ] || usage
  shift
  if [ ! -f "$root/.complete" ]; then
    echo "wine10-root.sh: no root at $root (tools/setup.sh makes it)" >&2
    exit 1
  fi
  exec unshare --mount --pid --kill-child --propagation private -- bash -c '
    set -e
    root=$1 count=$2
    shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    # A /tmp of the run'"'"'s own: the X server'"'"'s lock files and the Wine server'"'"'s socket
    # folder of runs side by side never meet.
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    for ((i = 0; i < count; i += 2)); do
      mkdir -p "$root${@:i + 2:1}"
      mount --bind "${@:i + 1:1}" "$root${@:i + 2:1}"
    done
    shift "$count"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
  ' bash "$root" "${#binds[@]}" "${binds[@]}" "$@"
}

case "${1:-}" in
  make) make_root ;;
  run) shift; run_in_root "$@" ;;
  *) usage ;;
esac
