# SPDX-License-Identifier: MIT
"""What an admin gets: `cmake --install` of the build tree, the Debian
package that debian/rules makes of it (debian_build.py; its life under a
real systemd is tested in tests/systemd/), and the manual page.

Runs against the build tree in $KORVANE_BUILD_DIR with the cmake of that
build ($KORVANE_CMAKE). scripts/setup.sh installs every tool used here;
only a system without dpkg skips the package tests.
"""
# ctest-labels: no-sanitizer

import gzip
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from debian_build import build_package

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", SOURCE_DIR / "build"))
CMAKE = os.environ.get("KORVANE_CMAKE", "cmake")
MAN_PAGE = SOURCE_DIR / "man" / "korvane.8"

# Relative to the installation prefix: everything that is installed.
INSTALLED = {
    "sbin/korvane",
    "share/man/man8/korvane.8",
    "share/doc/korvane/Korvane.ini",
    "share/doc/korvane/alert-mail.sh",
    "share/doc/korvane/README.md",
}


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, **kwargs)


def check(*args, **kwargs):
    result = run(*args, **kwargs)
    assert result.returncode == 0, f"{args}: {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result


def tool(name):
    path = shutil.which(name)
    assert path, f"{name} is missing: scripts/setup.sh installs it"
    return path


def files_under(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


def file_version(program):
    """The version the program file states of itself."""
    result = check(program, "-help")
    match = re.search(r"file version (\S+)", result.stdout)
    assert match, result.stdout
    return match.group(1)


def cache_value(name):
    text = (BUILD_DIR / "CMakeCache.txt").read_text()
    match = re.search(rf"^{name}:\w+=(.*)$", text, re.M)
    assert match, name
    return match.group(1)


@pytest.mark.parametrize("prefix", [None, "/opt/korvane"])
def test_install_puts_exactly_the_shipped_files_under_destdir_and_prefix(tmp_path, prefix):
    args = [CMAKE, "--install", BUILD_DIR]
    if prefix:
        args += ["--prefix", prefix]
    check(*args, env={**os.environ, "DESTDIR": str(tmp_path)})
    root = prefix or cache_value("CMAKE_INSTALL_PREFIX")
    expected = {f"{root.strip('/')}/{f}" for f in INSTALLED}
    assert files_under(tmp_path) == expected
    program = tmp_path / root.strip("/") / "sbin" / "korvane"
    assert os.access(program, os.X_OK)
    assert file_version(program) == file_version(BUILD_DIR / "korvane")
    doc = tmp_path / root.strip("/") / "share" / "doc" / "korvane"
    assert (doc / "Korvane.ini").read_bytes() == (SOURCE_DIR / "examples" / "Korvane.ini").read_bytes()


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The .deb that debian/rules makes of the build tree, in a directory of its own."""
    if not shutil.which("dpkg-deb"):
        pytest.skip("no dpkg on this system: no Debian package to build")
    tool("dpkg-shlibdeps")
    tool("file")
    return build_package(BUILD_DIR, tmp_path_factory.mktemp("deb"))


def field(deb, name):
    return check("dpkg-deb", "-f", deb, name).stdout.strip()


def test_package_is_korvane_at_the_program_files_version_with_computed_dependencies(package):
    version = file_version(BUILD_DIR / "korvane")
    assert field(package, "Package") == "korvane"
    assert field(package, "Version") == version
    assert field(package, "Architecture") == check("dpkg", "--print-architecture").stdout.strip()
    assert package.name == f"korvane_{version}_{field(package, 'Architecture')}.deb"
    # Computed by dpkg-shlibdeps from the program file: at least the C
    # library, with the version it needs.
    depends = field(package, "Depends")
    assert re.search(r"(^|, )libc6 \(>= [0-9.]+\)", depends), depends
    # Those loaded only when the settings ask for them are named by the
    # package itself: the program file does not list them.
    # (libmicrohttpd under either name: the 64-bit time_t rename of later
    # releases, or Debian 12's.)
    for library in ("libmicrohttpd12t64", "libmicrohttpd12", "libsqlite3-0"):
        assert re.search(rf"(^|, | \| ){library} \(>= [0-9.]+\)", depends), depends


# What the package holds: the program's files (the manual page compressed),
# and what makes it a service package.
PACKAGED = {f"/usr/{f}" for f in INSTALLED if not f.endswith(".8")} | {
    "/usr/share/man/man8/korvane.8.gz",
    "/usr/share/doc/korvane/copyright",
    "/usr/share/doc/korvane/changelog.gz",
    "/lib/systemd/system/Korvane.service",
    "/lib/systemd/system/Korvane.socket",
    "/usr/lib/sysusers.d/korvane.conf",
    "/etc/korvane/Korvane.ini",
}


def test_package_installs_the_program_and_its_service_and_nothing_else(package):
    listing = check("dpkg-deb", "-c", package).stdout
    files = {line.split()[-1].removeprefix(".") for line in listing.splitlines() if line.startswith("-")}
    assert files == PACKAGED
    mode = next(line.split()[0] for line in listing.splitlines() if line.endswith("/usr/sbin/korvane"))
    assert mode == "-rwxr-xr-x"
    # The settings are the admin's: a conffile, kept across upgrades.
    control = check("dpkg-deb", "-I", package, "conffiles").stdout
    assert control.split() == ["/etc/korvane/Korvane.ini"]


def test_packaged_settings_work_as_installed(package, tmp_path):
    """Logs where the unit lets the service write, loopback pinged, root
    alerted; the unit reads them from where the package puts them."""
    check("dpkg-deb", "-x", package, tmp_path)
    settings = (tmp_path / "etc/korvane/Korvane.ini").read_text()
    for line in ("LogFilePath=/var/log/korvane", "LogKeepDays=90", "OnHostError=Continue", "admin=root",
                 "loopback=127.0.0.1"):
        assert re.search(rf"^{re.escape(line)}$", settings, re.M), line
    unit = (tmp_path / "lib/systemd/system/Korvane.service").read_text()
    for line in ("WorkingDirectory=/etc/korvane", "LogsDirectory=korvane", "ExecStart=/usr/sbin/korvane",
                 "ExecReload=/bin/kill -HUP $MAINPID", "User=korvane", "Requires=Korvane.socket"):
        assert re.search(rf"^{re.escape(line)}$", unit, re.M), line
    # The socket systemd holds for the pages is where the settings listen.
    listen = re.search(r"^HttpListen=(\S+)$", settings, re.M).group(1)
    socket_unit = (tmp_path / "lib/systemd/system/Korvane.socket").read_text()
    assert re.search(r"^ListenStream=(\S+)$", socket_unit, re.M).group(1) == listen


def test_packaged_unit_verifies_and_rates_at_most_2_2_offline(package, tmp_path):
    """The full rating needs a running systemd (tests/systemd/); offline,
    systemd-analyze already checks the unit's syntax and rates it."""
    check("dpkg-deb", "-x", package, tmp_path)
    unit = tmp_path / "lib/systemd/system/Korvane.service"
    analyze = tool("systemd-analyze")
    result = run(analyze, "security", "--offline=true", "--no-pager", unit)
    match = re.search(r"Overall exposure level for Korvane\.service: (\d+\.\d+)", result.stdout)
    assert match, result.stdout + result.stderr
    assert float(match.group(1)) <= 2.2, result.stdout


# Info tags lintian may give, each with the reason it stays.
LINTIAN_INFO_KEPT = {
    # A false match: the optimiser stores the texts "...installed succ" and
    # "essfully." in pieces, and lintian reads the piece boundary as a word.
    "spelling-error-in-binary",
    # Debian's policy asks for no init script; the service needs systemd's
    # notify protocol and sandbox, which sysvinit cannot give.
    "package-supports-alternative-init-but-no-init.d-script",
}


def test_lintian_finds_no_error_and_no_warning(package):
    build_type = cache_value("CMAKE_BUILD_TYPE")
    sanitized = "ON" in (cache_value("KORVANE_ASAN"), cache_value("KORVANE_TSAN"))
    if build_type == "Debug" or sanitized:
        pytest.skip(f"lintian rates the package a user installs; a {build_type} build"
                    f"{' with sanitizers' if sanitized else ''} is not one (no optimisation, no checked functions)")
    result = run(tool("lintian"), "--info", "--display-info", "--no-tag-display-limit", package)
    tags = re.findall(r"^([EWIX]): korvane(?: \S+)?: (\S+)", result.stdout, re.M)
    assert not [t for t in tags if t[0] in "EW"], result.stdout + result.stderr
    assert {t[1] for t in tags if t[0] == "I"} <= set(LINTIAN_INFO_KEPT), result.stdout


def test_extracted_program_runs(package, tmp_path):
    check("dpkg-deb", "-x", package, tmp_path)
    program = tmp_path / "usr" / "sbin" / "korvane"
    result = check(program, "-help")
    for switch in ("-install", "-uninstall", "-silent", "-console", "-help"):
        assert switch in result.stdout
    assert file_version(program) == field(package, "Version")
    # Stripped for the package, yet the same program.
    assert "not stripped" not in check(tool("file"), program).stdout
    assert gzip.decompress((tmp_path / "usr/share/man/man8/korvane.8.gz").read_bytes()) == MAN_PAGE.read_bytes()


@pytest.mark.parametrize("linter", [
    ["mandoc", "-T", "lint"],
    ["groff", "-ww", "-z", "-man"],
    ["man", "--warnings", "-l", "-Tutf8"],
], ids=lambda cmd: cmd[0])
def test_manual_page_lints_clean(linter):
    tool(linter[0])
    result = run(*linter, MAN_PAGE, env={**os.environ, "MANWIDTH": "80"})
    assert result.returncode == 0 and result.stderr == "" and (linter[0] == "man" or result.stdout == ""), \
        f"{linter}: {result.returncode}\n{result.stdout}\n{result.stderr}"


def test_manual_page_documents_every_switch_and_setting():
    """Each switch the program recognises and each key and section it reads
    has its own entry in the manual page."""
    page = MAN_PAGE.read_text()
    # The switches are the service framework's and the service's; the keys
    # and sections, the settings room's.
    sources = "\n".join(p.read_text() for d in ("platform", "service", "settings")
                        for p in (SOURCE_DIR / d).glob("*.cpp"))
    switches = set(re.findall(r'HasSwitch\("([A-Z]+)"\)', sources))
    assert {"INSTALL", "UNINSTALL", "SILENT", "CONSOLE", "HELP"} <= switches
    for switch in switches:
        assert re.search(rf"^\.B \\-{switch.lower()}$", page, re.M), switch
    names = set(re.findall(r'\bRead\w*\(\s*\w+\s*,\s*"([A-Za-z]+)"', sources))
    assert {"LogFilePath", "Interval", "PingRetryTimes", "PingTimeout", "LogDetail", "Hosts", "MessageTo"} <= names
    for name in names:
        assert re.search(rf"^\.BI {name}= |^\.SS \"Section \[{name}\]\"$", page, re.M), name
