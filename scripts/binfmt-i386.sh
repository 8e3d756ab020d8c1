#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lets this machine run 32-bit x86 Linux programs (32-bit Wine among them)
# where the kernel cannot execute them itself: hands them to qemu's user mode
# through binfmt_misc. Mounts binfmt_misc and registers the handler only when
# missing; fails with the reason when a 32-bit program still cannot run.
set -euo pipefail

qemu=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc
fail() { echo "binfmt-i386: FAILED: $*" >&2; exit 1; }

[ -x "$qemu" ] || fail "$qemu is missing (Debian package qemu-user-static)"
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null \
    || fail "cannot mount binfmt_misc on $binfmt (needs root and a kernel with binfmt_misc)"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  # ELF, 32-bit, little endian, executable or shared object, machine i386.
  # F opens the interpreter now, so it serves inside other mount namespaces too.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':OCF' \
    >"$binfmt/register" 2>/dev/null || fail "cannot register $qemu with binfmt_misc"
fi
grep -qx enabled "$binfmt/status" || fail "binfmt_misc is disabled ($binfmt/status)"
grep -qx enabled "$binfmt/qemu-i386" || fail "the qemu-i386 entry of binfmt_misc is disabled"
