# SPDX-License-Identifier: MIT
"""The package builds from its source as Debian's buildds build it: in a
minimal chroot (mmdebstrap --variant=buildd: the essential packages, apt
and build-essential, nothing else; make-buildd.sh makes it once and keeps
it), `apt-get build-dep ./` installs what debian/control names, and
`dpkg-buildpackage -b` builds and packages the program as debian/rules
has it. A library missing from Build-Depends fails here, where a
development machine that has every library installed would hide it.

The kept chroot is never changed: each run builds in an overlay above it,
in the test's directory and a mount namespace of its own. Downloaded
packages and the archive's lists are kept beside the chroot between runs.
Needs root, mmdebstrap and the Debian archive (skipped without a way to
it while the chroot is still to be made)."""
# ctest-labels: heavy no-sanitizer

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = HERE.parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "systemd"))
from test_systemd_service import archive_reachable, archive_uri  # noqa: E402

# Building the program at -j2 on a busy machine: a bound against a hang.
BUILD_TIMEOUT = 3300


def source_files():
    """The files of the source tree, as a source package would hold them."""
    listed = subprocess.run(["git", "-C", str(SOURCE_DIR), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, timeout=60)
    assert listed.returncode == 0, listed.stderr
    return [name for name in listed.stdout.decode().split("\0") if name and (SOURCE_DIR / name).is_file()]


def make_chroot():
    made = subprocess.run(["bash", str(HERE / "make-buildd.sh"), "--check"], capture_output=True, text=True,
                          timeout=60)
    if made.returncode != 0:
        uri = archive_uri()
        if not archive_reachable(uri):
            pytest.skip(f"no network to the Debian archive ({uri}): no build chroot")
        made = subprocess.run(["bash", str(HERE / "make-buildd.sh")], capture_output=True, text=True,
                              timeout=1800)
    assert made.returncode == 0, made.stderr[-4000:]
    return pathlib.Path(made.stdout.strip().splitlines()[-1])


def test_the_package_builds_in_a_buildd_chroot_with_its_build_depends_alone(tmp_path):
    for tool in ("mmdebstrap", "unshare", "dpkg-deb"):
        assert shutil.which(tool), f"{tool} is missing: scripts/setup.sh installs it"
    assert os.geteuid() == 0, "the build chroot is mounted: run as root"
    chroot = make_chroot()
    kept = chroot.parent
    for directory in ("archives/partial", "lists/partial"):
        (kept / directory).mkdir(parents=True, exist_ok=True)

    upper, work, root = tmp_path / "upper", tmp_path / "work", tmp_path / "root"
    for directory in (upper, work, root):
        directory.mkdir()
    tree = upper / "build" / "korvane"
    for name in source_files():
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE_DIR / name, tree / name)

    inside = ("set -e; cd /build/korvane; apt-get update -q; apt-get build-dep -y -q --no-install-recommends ./;"
              " dpkg-buildpackage -b -us -uc")
    script = f"""set -e
mount -t overlay overlay -o lowerdir={chroot},upperdir={upper},workdir={work} {root}
mount -t proc proc {root}/proc
mount --rbind /dev {root}/dev
mount --bind {kept}/archives {root}/var/cache/apt/archives
mount --bind {kept}/lists {root}/var/lib/apt/lists
cp /etc/resolv.conf {root}/etc/resolv.conf
exec chroot {root} env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \\
  DEB_BUILD_OPTIONS="parallel=2 nocheck" DEBIAN_FRONTEND=noninteractive sh -c '{inside}'
"""
    built = subprocess.run(["nice", "-n", "10", "unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                           capture_output=True, text=True, timeout=BUILD_TIMEOUT)
    assert built.returncode == 0, f"{built.returncode}\n{built.stdout[-6000:]}\n{built.stderr[-4000:]}"

    debs = list((upper / "build").glob("korvane_*.deb"))
    assert len(debs) == 1, list((upper / "build").iterdir())
    contents = subprocess.run(["dpkg-deb", "-c", debs[0]], capture_output=True, text=True, check=True).stdout
    assert "./usr/sbin/korvane" in contents
    # The history and the pages were built in: their libraries are linked.
    depends = subprocess.run(["dpkg-deb", "-f", debs[0], "Depends"], capture_output=True, text=True,
                             check=True).stdout
    assert "libsqlite3-0" in depends and "libmicrohttpd12" in depends, depends
