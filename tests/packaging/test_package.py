"""What an admin gets: `cmake --install` of the build tree, the Debian
package that `cpack -G DEB` makes of it, and the manual page.

Runs against the build tree in $KORVANE_BUILD_DIR with the cmake and cpack
of that build ($KORVANE_CMAKE, $KORVANE_CPACK). scripts/setup.sh installs
every tool used here; only a system without dpkg skips the package tests.
"""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", SOURCE_DIR / "build"))
CMAKE = os.environ.get("KORVANE_CMAKE", "cmake")
CPACK = os.environ.get("KORVANE_CPACK", "cpack")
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
    """The .deb that cpack makes of the build tree, in a directory of its own."""
    if not shutil.which("dpkg-deb"):
        pytest.skip("no dpkg on this system: no Debian package to build")
    tool("dpkg-shlibdeps")
    tool("file")
    out = tmp_path_factory.mktemp("cpack")
    check(CPACK, "-G", "DEB", "-B", out, "--config", BUILD_DIR / "CPackConfig.cmake")
    debs = list(out.glob("*.deb"))
    assert len(debs) == 1, list(out.iterdir())
    return debs[0]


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


def test_package_installs_the_program_under_usr_and_nothing_else(package):
    listing = check("dpkg-deb", "-c", package).stdout
    files = {line.split()[-1].removeprefix(".") for line in listing.splitlines() if line.startswith("-")}
    assert files == {f"/usr/{f}" for f in INSTALLED}
    mode = next(line.split()[0] for line in listing.splitlines() if line.endswith("/usr/sbin/korvane"))
    assert mode == "-rwxr-xr-x"


def test_extracted_program_runs(package, tmp_path):
    check("dpkg-deb", "-x", package, tmp_path)
    program = tmp_path / "usr" / "sbin" / "korvane"
    result = check(program, "-help")
    for switch in ("-install", "-uninstall", "-silent", "-console", "-help"):
        assert switch in result.stdout
    assert file_version(program) == field(package, "Version")
    # Stripped for the package, yet the same program.
    assert "not stripped" not in check(tool("file"), program).stdout
    assert (tmp_path / "usr/share/man/man8/korvane.8").read_bytes() == MAN_PAGE.read_bytes()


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
    sources = "\n".join(p.read_text() for d in ("platform", "service") for p in (SOURCE_DIR / d).glob("*.cpp"))
    switches = set(re.findall(r'HasSwitch\("([A-Z]+)"\)', sources))
    assert {"INSTALL", "UNINSTALL", "SILENT", "CONSOLE", "HELP"} <= switches
    for switch in switches:
        assert re.search(rf"^\.B \\-{switch.lower()}$", page, re.M), switch
    names = set(re.findall(r'\bRead\w*\(\s*\w+\s*,\s*"([A-Za-z]+)"', sources))
    assert {"LogFilePath", "Interval", "PingRetryTimes", "PingTimeout", "LogDetail", "Hosts", "MessageTo"} <= names
    for name in names:
        assert re.search(rf"^\.BI {name}= |^\.SS \"Section \[{name}\]\"$", page, re.M), name
