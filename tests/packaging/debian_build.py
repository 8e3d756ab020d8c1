# SPDX-License-Identifier: MIT
"""The Debian package of a build tree, made as debian/rules makes it: by
dpkg-buildpackage, with the debhelper sequence and its maintainer scripts.

The program file is the one the build tree already holds (debian/rules
packages a tree named by KORVANE_BUILT_TREE as it is), so the package a
suite tests is the program that suite has tested, and no second build of
it costs the test command its time. dpkg-buildpackage writes into the
source tree (debian/korvane, debian/files, ...) and its results beside it:
it runs in a copy of debian/, in a directory of the caller's.
"""

import os
import pathlib
import shutil
import subprocess

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def build_package(build_dir, out_dir, timeout=600):
    """The .deb that debian/rules makes of build_dir, in out_dir."""
    for tool in ("dpkg-buildpackage", "dh"):
        assert shutil.which(tool), f"{tool} is missing: scripts/setup.sh installs it"
    tree = pathlib.Path(out_dir) / "korvane"
    shutil.copytree(SOURCE_DIR / "debian", tree / "debian")
    env = {**os.environ, "KORVANE_BUILT_TREE": str(build_dir),
           # The tests run in the project's test command; the program file
           # of a Release build has no debugging information to keep apart.
           "DEB_BUILD_OPTIONS": "nocheck noautodbgsym"}
    result = subprocess.run(["dpkg-buildpackage", "-b", "-us", "-uc"], cwd=tree, env=env,
                            capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, f"dpkg-buildpackage: {result.returncode}\n{result.stdout}\n{result.stderr}"
    debs = list(pathlib.Path(out_dir).glob("*.deb"))
    assert len(debs) == 1, list(pathlib.Path(out_dir).iterdir())
    return debs[0]
