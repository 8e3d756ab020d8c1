"""The program file run as a service: start, controls and stop as the
service manager sees them."""
import os
import signal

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
