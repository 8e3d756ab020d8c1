# SPDX-License-Identifier: MIT
"""Registering and removing the service as a systemd unit. Every run binds a
directory of the test's own over /etc/systemd/system inside a private mount
namespace, so the real /etc is never touched."""
import os
import re
import shutil
import signal
import subprocess

import pytest

from korvane_harness import KorvaneService, korvane_bin, run_korvane

PROGRAM = os.path.basename(korvane_bin())
EXISTS = "The specified service already exists."
MISSING = "The specified service does not exist as an installed service."


@pytest.fixture
def units(tmp_path):
    directory = tmp_path / "system"
    directory.mkdir()
    return directory


def run(units, *args, **kw):
    return run_korvane(list(args), setup=f"mount --bind {units} /etc/systemd/system", **kw)


def unit_file(units):
    return units / "Korvane.service"


def wants_link(units):
    return units / "multi-user.target.wants" / "Korvane.service"


def test_install_writes_an_enabled_notify_unit(units, tmp_path):
    workdir = tmp_path / "where the ini is"
    workdir.mkdir()
    result = run(units, "-install", workdir=workdir)
    assert (result.returncode, result.stderr) == (0, "")
    assert "Korvane" in result.stdout
    text = unit_file(units).read_text()
    lines = text.splitlines()
    assert "Description=Korvane" in lines
    assert "Type=notify" in lines
    assert "NotifyAccess=main" in lines
    assert f'ExecStart="{os.path.realpath(korvane_bin())}"' in lines
    assert "ExecReload=/bin/kill -HUP $MAINPID" in lines
    assert f"WorkingDirectory={workdir}" in lines
    assert "WantedBy=multi-user.target" in lines
    assert not any(line.startswith("User=") for line in lines)
    assert os.readlink(wants_link(units)) == "/etc/systemd/system/Korvane.service"
    assert result.events == []
    if shutil.which("systemd-analyze"):
        check = subprocess.run(["systemd-analyze", "verify", "--man=no", str(unit_file(units))],
                               capture_output=True, text=True)
        assert check.returncode == 0, check.stderr


def test_install_twice_uninstall_twice(units):
    assert run(units, "/install").returncode == 0
    second = run(units, "-INSTALL")
    assert second.returncode == 1
    assert second.stdout == ""
    assert "Korvane" in second.stderr and EXISTS in second.stderr

    first = run(units, "-uninstall")
    assert (first.returncode, first.stderr) == (0, "")
    assert "Korvane" in first.stdout
    assert not unit_file(units).exists() and not os.path.lexists(wants_link(units))
    again = run(units, "/UnInstall")
    assert again.returncode == 1
    assert again.stdout == ""
    assert "Korvane" in again.stderr and MISSING in again.stderr


def test_silent_hides_success_but_not_errors(units):
    first = run(units, "-install", "/SILENT")
    assert (first.returncode, first.stdout, first.stderr) == (0, "", "")
    assert unit_file(units).exists()
    second = run(units, "-silent", "-install")
    assert second.returncode == 1 and EXISTS in second.stderr
    assert run(units, "-uninstall", "-silent").stdout == ""
    missing = run(units, "-uninstall", "-silent")
    assert missing.returncode == 1 and MISSING in missing.stderr


def test_install_and_uninstall_together_installs(units):
    result = run(units, "-uninstall", "-install")
    assert result.returncode == 0
    assert unit_file(units).exists()


def test_read_only_unit_directory_is_access_denied(units):
    result = run_korvane(["-install"], setup="mount -t tmpfs -o ro tmpfs /etc/systemd/system")
    assert result.returncode == 1
    assert "Access is denied." in result.stderr


@pytest.mark.parametrize("arg", ["/installx", "install", "-install=yes", "--install", "-"])
def test_not_a_switch_goes_to_the_service_manager(units, arg):
    result = run(units, arg)
    assert result.returncode == 1
    assert [(e.tag, e.message) for e in result.events] == [
        (PROGRAM, "The service process could not connect to the service controller.")]
    assert not unit_file(units).exists()


# Where systemd runs, -uninstall stops the service first (the real-systemd
# test shows it); without a service manager, a process started otherwise is
# nobody's to stop.
def test_uninstall_without_systemd_leaves_a_running_process_running(units):
    assert run(units, "-install", "-silent").returncode == 0
    with KorvaneService("[Default]\nLogFilePath=NOLOG\n") as svc:
        svc.wait_running()
        assert run(units, "-uninstall").returncode == 0
        svc.signal(signal.SIGUSR1)
        svc.wait_status("SERVICE_RUNNING")
        assert svc.process.poll() is None
        assert svc.stop() == 0


def test_help_names_the_switches_and_the_version():
    result = run_korvane(["/Help"])
    assert result.returncode == 0
    assert "Auto Pinging NT Service" in result.stdout
    assert "1.0.1.0" in result.stdout
    assert "Copyright (c) 2026 The Korvane authors" in result.stdout.splitlines()
    for switch in ("-install", "-uninstall", "-silent", "-console", "-help"):
        assert switch in result.stdout


def unit_value(units, key):
    values = [line[len(key) + 1:] for line in unit_file(units).read_text().splitlines()
              if line.startswith(key + "=")]
    assert len(values) == 1, values
    return values[0]


# Directory names and what systemd must read back from WorkingDirectory=:
# specifiers doubled; a backslash or blank at the end, which the unit syntax
# would eat, kept by a "/." behind them.
@pytest.mark.parametrize("name, written", [
    ("plain", "plain"),
    ("50%_%n", "50%%_%%n"),
    ("quotes \"x\" 'y'", "quotes \"x\" 'y'"),
    ("back\\slash", "back\\slash"),
    ("ends in backslash\\", "ends in backslash\\/."),
    ("ends in a blank ", "ends in a blank /."),
    (" starts with a blank", " starts with a blank"),
    ("Überwachung $HOME ;x", "Überwachung $HOME ;x"),
])
def test_the_working_directory_is_written_as_systemd_reads_it_back(units, tmp_path, name, written):
    workdir = tmp_path / name
    workdir.mkdir()
    result = run(units, "-install", "-silent", workdir=workdir)
    assert (result.returncode, result.stderr) == (0, "")
    assert unit_value(units, "WorkingDirectory") == f"{tmp_path}/{written}"
    verify(units)


def program_in(tmp_path, directory):
    """A copy of the program file in a directory of the given name."""
    where = tmp_path / directory
    where.mkdir()
    shutil.copy2(korvane_bin(), where / "korvane")
    return where / "korvane"


# Program paths and their ExecStart= values: in double quotes, specifiers
# doubled; variables are not expanded in the executable's path.
@pytest.mark.parametrize("directory, written", [
    ("50% $HOME", "50%% $HOME"),
    ("  blanks ; x  ", "  blanks ; x  "),
])
def test_the_program_path_is_written_as_systemd_reads_it_back(units, tmp_path, monkeypatch, directory, written):
    program = program_in(tmp_path, directory)
    monkeypatch.setenv("KORVANE_BIN", str(program))
    assert run(units, "-install", "-silent").returncode == 0
    assert unit_value(units, "ExecStart") == f'"{tmp_path}/{written}/korvane"'
    verify(units)  # also finds the program file by the path it reads


# A control character, a newline above all, would let the name start a
# directive of its own, e.g. an ExecStartPre= that systemd runs as root. A
# quote or backslash in the program's path: systemd would never run it.
# Bytes that are not UTF-8: systemd would ignore the line.
@pytest.mark.parametrize("where, control", [
    ("directory", "\n"), ("directory", "\t"), ("directory", "\r"), ("directory", "\x1b"),
    ("directory", "\x7f"), ("program", "\n"), ("program", '"'), ("program", "'"), ("program", "\\"),
    ("directory", "\udcff"), ("program", "\udcff"),
])
def test_a_path_systemd_cannot_take_refuses_the_install(units, tmp_path, monkeypatch, where, control):
    name = f"x{control}ExecStartPre=touch owned"
    workdir = tmp_path / "work"
    workdir.mkdir()
    if where == "directory":
        workdir = tmp_path / name
        workdir.mkdir()
    else:
        monkeypatch.setenv("KORVANE_BIN", str(program_in(tmp_path, name)))
    result = run(units, "-install", workdir=workdir)
    assert result.returncode == 1
    assert result.stdout == ""
    assert "Korvane" in result.stderr
    assert "The filename, directory name, or volume label syntax is incorrect." in result.stderr
    assert list(units.iterdir()) == []


def verify(units):
    if not shutil.which("systemd-analyze"):
        pytest.skip("no systemd-analyze")
    check = subprocess.run(["systemd-analyze", "verify", "--man=no", str(unit_file(units))],
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stderr


def test_the_unit_grants_least_privilege_with_an_exposure_of_at_most_3(units):
    assert run(units, "-install", "-silent").returncode == 0
    assert unit_value(units, "CapabilityBoundingSet") == "CAP_NET_RAW CAP_BPF"
    assert unit_value(units, "NoNewPrivileges") == "yes"
    assert unit_value(units, "UMask") == "0027"
    assert (unit_value(units, "MemoryHigh"), unit_value(units, "MemoryMax")) == ("384M", "512M")
    assert unit_value(units, "After") == "network-online.target"
    assert unit_value(units, "Wants") == "network-online.target"
    verify(units)
    score = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                            str(unit_file(units))], capture_output=True, text=True)
    m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", score.stdout)
    assert m, score.stdout + score.stderr
    assert float(m.group(1)) <= 3.0, score.stdout
