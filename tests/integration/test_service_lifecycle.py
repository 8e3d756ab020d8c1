# SPDX-License-Identifier: MIT
"""The program file run as a service: start, controls and stop as the
service manager sees them."""
# ctest-labels: quick
import os
import signal
import subprocess

import pytest

from korvane_harness import KorvaneService, korvane_bin

PROGRAM = os.path.basename(korvane_bin())

NOLOG = "[Default]\nLogFilePath=NOLOG\n"


def states(reports):
    return [(r.state, r.checkpoint) for r in reports]


def test_start_and_stop():
    with KorvaneService(NOLOG) as svc:
        running = svc.wait_running()
        assert running.fields.get("READY") == "1"
        assert running.controls == 7
        assert svc.stop() == 0
        assert states(svc.reports()) == [
            ("SERVICE_START_PENDING", 0),
            ("SERVICE_START_PENDING", 1),
            ("SERVICE_RUNNING", 0),
            ("SERVICE_STOP_PENDING", 0),
            ("SERVICE_STOPPED", 0),
        ]
        assert svc.events() == []


def test_started_by_hand_writes_one_event_under_the_program_name():
    with KorvaneService(NOLOG, notify=False) as svc:
        assert svc.wait_exit() == 1
        events = svc.events()
        assert [(e.tag, e.message, e.facility, e.severity) for e in events] == [
            (PROGRAM, "The service process could not connect to the service controller.", 3, 3)]
        assert events[0].pid == svc.pid
        # Not started from a terminal: no word for a person on stderr.
        assert svc.stderr() == ""


def test_pause_interrogate_continue_stop_report_in_order():
    with KorvaneService(NOLOG) as svc:
        svc.wait_running()
        svc.signal(signal.SIGTSTP)
        svc.wait_status("SERVICE_PAUSED")
        svc.signal(signal.SIGUSR1)
        # The interrogation resumes the paused thread, which reports again.
        svc.wait_status("SERVICE_PAUSED")
        svc.signal(signal.SIGCONT)
        svc.wait_status("SERVICE_RUNNING")
        svc.signal(signal.SIGUSR1)
        svc.wait_status("SERVICE_RUNNING")
        assert svc.stop() == 0
        reports = svc.reports()
        assert states(reports) == [
            ("SERVICE_START_PENDING", 0),
            ("SERVICE_START_PENDING", 1),
            ("SERVICE_RUNNING", 0),
            ("SERVICE_PAUSE_PENDING", 0),
            ("SERVICE_PAUSED", 0),
            ("SERVICE_PAUSED", 0),
            ("SERVICE_CONTINUE_PENDING", 0),
            ("SERVICE_RUNNING", 0),
            ("SERVICE_RUNNING", 0),
            ("SERVICE_STOP_PENDING", 0),
            ("SERVICE_STOPPED", 0),
        ]
        for r in reports:
            assert r.controls == (0 if r.state == "SERVICE_START_PENDING" else 7)
            assert r.wait_hint == 5000
            assert r.fields.get("READY") == ("1" if r.state == "SERVICE_RUNNING" else None)
            assert r.fields.get("STOPPING") == ("1" if r.state == "SERVICE_STOP_PENDING" else None)
            pending = r.state.endswith("_PENDING")
            assert r.fields.get("EXTEND_TIMEOUT_USEC") == ("5000000" if pending else None)
        assert [r.number for r in reports[:5]] == [2, 2, 4, 6, 7]
        assert svc.events() == []


def test_stop_while_paused_resumes_and_stops():
    with KorvaneService(NOLOG) as svc:
        svc.wait_running()
        svc.signal(signal.SIGTSTP)
        svc.wait_status("SERVICE_PAUSED")
        assert svc.stop() == 0
        assert [r.state for r in svc.reports()][-3:] == [
            "SERVICE_PAUSED", "SERVICE_STOP_PENDING", "SERVICE_STOPPED"]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGPWR])
def test_interrupt_and_power_failure_stop_the_service(sig):
    with KorvaneService(NOLOG) as svc:
        svc.wait_running()
        svc.signal(sig)
        svc.wait_status("SERVICE_STOP_PENDING")
        svc.wait_status("SERVICE_STOPPED")
        assert svc.wait_exit() == 0


def test_continue_reaches_only_a_paused_service():
    # systemd follows its SIGTERM with a SIGCONT; job control sends SIGCONT on
    # its own. Neither may turn a running or stopping service into a
    # continuing one.
    with KorvaneService(NOLOG) as svc:
        svc.wait_running()
        svc.signal(signal.SIGCONT)
        svc.signal(signal.SIGUSR1)
        svc.wait_status("SERVICE_RUNNING")
        svc.signal(signal.SIGTERM)
        svc.signal(signal.SIGCONT)
        svc.wait_status("SERVICE_STOPPED")
        assert svc.wait_exit() == 0
        assert [r.state for r in svc.reports()] == [
            "SERVICE_START_PENDING", "SERVICE_START_PENDING", "SERVICE_RUNNING", "SERVICE_RUNNING",
            "SERVICE_STOP_PENDING", "SERVICE_STOPPED"]


def test_abstract_notify_socket():
    import socket
    name = f"korvane-test-{os.getpid()}"
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind("\0" + name)
    manager.settimeout(20)
    with KorvaneService(NOLOG, notify=False, env={"NOTIFY_SOCKET": "@" + name}) as svc:
        seen = []
        while "STATUS=SERVICE_RUNNING" not in seen:
            seen = manager.recv(4096).decode().splitlines()
        svc.signal(signal.SIGTERM)
        assert svc.wait_exit() == 0
    manager.close()


def test_runs_inside_a_network_namespace():
    name = f"korvane-lc-{os.getpid()}"
    subprocess.run(["ip", "netns", "add", name], check=True)
    try:
        with KorvaneService(NOLOG, netns=name) as svc:
            svc.wait_running()
            assert svc.stop() == 0
    finally:
        subprocess.run(["ip", "netns", "delete", name], check=False)


def test_stop_of_a_paused_service_followed_by_sigcont_stays_a_stop():
    # What systemd does: SIGTERM, then SIGCONT at once.
    with KorvaneService(NOLOG) as svc:
        svc.wait_running()
        svc.signal(signal.SIGTSTP)
        svc.wait_status("SERVICE_PAUSED")
        os.kill(svc.pid, signal.SIGTERM)
        os.kill(svc.pid, signal.SIGCONT)
        svc.wait_status("SERVICE_STOPPED")
        assert svc.wait_exit() == 0
        assert [r.state for r in svc.reports()][-3:] == [
            "SERVICE_PAUSED", "SERVICE_STOP_PENDING", "SERVICE_STOPPED"]
