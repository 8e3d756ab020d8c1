#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes (once) a minimal Debian build chroot as Debian's buildds use it
# (mmdebstrap --variant=buildd: essential packages, apt and build-essential,
# nothing else) and prints its directory (with --check: prints it only if it
# is made). The package's Build-Depends are not in it: the test installs
# them into a throw-away layer above it, so a missing one shows. It is kept
# between runs under /var/cache/korvane-test/buildd, named after a hash of
# what goes into it; a half-made tree never takes the name.
set -euo pipefail

suite=bookworm
cache=${KORVANE_BUILDD_CACHE:-/var/cache/korvane-test/buildd}
key=$(printf '%s\n' "$suite" buildd 1 | sha256sum | cut -c1-16)
chroot=$cache/chroot-$key

if [ -x "$chroot/usr/bin/dpkg-buildpackage" ]; then
  echo "$chroot"
  exit 0
fi
[ "${1:-}" != --check ] || exit 1

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock -w 1800 9
if [ -x "$chroot/usr/bin/dpkg-buildpackage" ]; then
  echo "$chroot"
  exit 0
fi
rm -rf "$cache"/.chroot-"$key".*
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ "${#sources[@]}" -gt 0 ] || sources=(http://deb.debian.org/debian)

work=$(mktemp -d "$cache/.chroot-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
mmdebstrap --variant=buildd --quiet "$suite" "$work/tree" "${sources[@]}" >&2
chmod 755 "$work/tree"
rm -rf "$chroot"
mv -T "$work/tree" "$chroot"
echo "$chroot"
