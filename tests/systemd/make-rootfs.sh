#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes (once) the minimal Debian system that the systemd tests boot, and
# prints its directory (with --check: prints it only if it is made). It is kept between runs under
# /var/cache/korvane-test, named after a hash of what goes into it, so a
# change of the package list builds a new one beside the old; a half-made
# tree never takes the name (it is made aside and renamed).
#
# The archive is reached the way the host's apt reaches it: the host's own
# source lists are handed to mmdebstrap.
set -euo pipefail

suite=bookworm
# The package's own dependencies come with it: the container has no network.
packages=systemd,systemd-sysv,dbus,iproute2,procps,util-linux,login,libmicrohttpd12,libsqlite3-0
cache=${KORVANE_ROOTFS_CACHE:-/var/cache/korvane-test}
key=$(printf '%s\n' "$suite" minbase "$packages" 1 | sha256sum | cut -c1-16)
rootfs=$cache/rootfs-$key

if [ -x "$rootfs/usr/lib/systemd/systemd" ]; then
  echo "$rootfs"
  exit 0
fi
# --check: only say whether the tree is made (exit status 0) or not (1).
[ "${1:-}" != --check ] || exit 1

mkdir -p "$cache"
# One maker at a time; a second one waits and then finds the tree made.
exec 9>"$cache/.lock"
flock -w 1800 9
if [ -x "$rootfs/usr/lib/systemd/systemd" ]; then
  echo "$rootfs"
  exit 0
fi
# Trees of makers that were killed half-way.
rm -rf "$cache"/.rootfs-"$key".*
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ "${#sources[@]}" -gt 0 ] || sources=(http://deb.debian.org/debian)

work=$(mktemp -d "$cache/.rootfs-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
mmdebstrap --variant=minbase --include="$packages" --quiet \
  --customize-hook='echo korvane-test >"$1/etc/hostname"' \
  --customize-hook='rm -f "$1/etc/machine-id"; : >"$1/etc/machine-id"' \
  "$suite" "$work/tree" "${sources[@]}" >&2
chmod 755 "$work/tree"
rm -rf "$rootfs"  # what a maker killed half-way may have left
mv -T "$work/tree" "$rootfs"
echo "$rootfs"
