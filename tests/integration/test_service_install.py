"""Registering and removing the service as a systemd unit. Every run binds a
directory of the test's own over /etc/systemd/system inside a private mount
namespace, so the real /etc is never touched."""
import os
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


def test_uninstall_leaves_a_running_service_running(units):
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
    for switch in ("-install", "-uninstall", "-silent", "-console", "-help"):
        assert switch in result.stdout
