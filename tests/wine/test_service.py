# SPDX-License-Identifier: MIT
"""The cross-built program file as a real Windows service under Wine:
registration, start, the status reports of pause, continue, interrogate and
stop, the log of a run, and the event-log entry of a start by hand."""
import re

import pytest

from wine_harness import (DRIVE_C, PAUSED, RUNNING, STOPPED, ServiceInstall, SystemLog, service_config,
                          svcctl, wait_state, wine, windows_path)

# Interval 41589600 minutes is 1024 ms in 32 bits: a cycle every second.
SETTINGS = """[Default]
LogFilePath={logs}
Interval=41589600
PingTimeout=1000
LogDetail=True
[Hosts]
loop=127.0.0.1
"""


@pytest.fixture
def service():
    install = ServiceInstall("korvane-service", SETTINGS)
    # A service runs in the Windows directory, where it finds its settings.
    install.write_settings(DRIVE_C / "windows")
    yield install
    install.remove()
    (DRIVE_C / "windows" / "Korvane.ini").unlink(missing_ok=True)


def test_install_registers_the_service_as_specified(service):
    result = service.install()
    assert result.stdout == "" and result.returncode == 0
    config = service_config()
    assert config["TYPE"] == "16"
    assert config["START"] == "2"
    assert config["ERROR"] == "1"
    assert config["PATH"] == '"' + windows_path(service.exe) + '"'
    assert config["ACCOUNT"] == "LocalSystem"
    assert config["GROUP"] == ""
    assert config["TAG"] == "0"
    assert config["DEPENDENCIES"] == ""
    assert config["DISPLAY"] == "Korvane"


def test_boxes_of_install_and_uninstall(service):
    # Without /silent the success shows in a box; the registration is made.
    assert service.message_box("/install") == 'Service "Korvane" installed successfully.'
    assert svcctl("query")["STATE"] == STOPPED
    # The error box shows also with /silent.
    text = service.message_box("-INSTALL", "/Silent")
    assert text.startswith('Service "Korvane" could not be installed: ')
    assert service.message_box("/uninstall") == 'Service "Korvane" uninstalled successfully.'
    text = service.message_box("/uninstall", "/silent")
    assert text.startswith('Service "Korvane" could not be uninstalled: ')


def test_uninstall_removes_the_registration(service):
    service.install()
    assert service.run("/uninstall", "/silent").returncode == 0
    assert svcctl("query") == {"ERROR": 1060}


def test_start_pause_continue_interrogate_stop(service):
    # The whole way of a service, also the one the i686 build takes under
    # 32-bit Wine: install, start by the manager, replies, stop, uninstall.
    service.install()
    started = wine("sc", "start", "Korvane")
    assert started.returncode == 0, started.stdout + started.stderr
    status = wait_state(RUNNING)
    # Stop, pause and continue, shutdown (7), and the parameter change of a reload (8).
    assert status["CONTROLS"] == 15 and status["EXIT"] == 0 and status["WAITHINT"] == 5000

    svcctl("pause")
    wait_state(PAUSED)
    # Pause suspends the service thread only: the cycles go on.
    replies = service.log_text().count("loop(127.0.0.1): bytes=")
    service.wait_log(r"(?s)" + r"loop\(127\.0\.0\.1\): bytes=.*" * (replies + 1))
    assert svcctl("query")["STATE"] == PAUSED
    svcctl("continue")
    wait_state(RUNNING)
    assert svcctl("interrogate")["STATE"] == RUNNING

    svcctl("stop")
    status = wait_state(STOPPED)
    assert status["EXIT"] == 0
    log = service.log_text().splitlines()
    assert any("Interval(msec) = 1024" in line for line in log)
    assert any("loop 127.0.0.1" in line for line in log)
    assert any("---------- Pinging Start." in line for line in log)
    assert any("loop(127.0.0.1): bytes=" in line for line in log)
    assert log[-1].endswith(" ========== Service-Execute Terminated.")
    assert service.run("/uninstall", "/silent").returncode == 0
    assert svcctl("query") == {"ERROR": 1060}


def test_started_by_hand_writes_one_event_log_entry_and_ends(service):
    result = service.run(debug="err+eventlog", timeout=60)
    assert result.returncode == 1
    entries = [line for line in result.stderr.splitlines() if ":eventlog:ReportEvent" in line]
    assert len(entries) == 1, result.stderr
    assert "connect" in entries[0]


def test_failed_start_is_one_event_log_entry_under_the_service_name(service):
    (DRIVE_C / "windows" / "Korvane.ini").write_bytes(b"[Default]\r\nLogFilePath=C:\\nowhere\\logs\r\n")
    service.install()
    events = SystemLog()
    assert wine("sc", "start", "Korvane").returncode == 0
    status = wait_state(STOPPED)
    # A failed start is a stop with a service-specific error, not a success.
    assert (status["EXIT"], status["SPECIFIC"]) == (1066, 1)
    text = events.wait(r'err:eventlog:ReportEventW L"Service failed to start: File not found: '
                       r'C:\\\\nowhere\\\\logs\\\\Korvane\d{8}\.LOG"')
    assert re.search(r'RegisterEventSourceA \(\(null\),"Korvane"\)', text)
    assert len(re.findall(r"err:eventlog:ReportEventW", text)) == 1
