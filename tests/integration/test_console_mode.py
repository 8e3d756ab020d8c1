# SPDX-License-Identifier: MIT
"""Console mode: the service in the foreground of a real terminal, which is
its service manager. Ctrl-C stops, Ctrl-Z pauses; status reports are lines
on stderr."""
# ctest-labels: quick
import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time

from korvane_harness import TIMEOUT, KorvaneService, _Sandbox
from korvane_log import START, texts

NOLOG = "[Default]\nLogFilePath=NOLOG\n"


def read_until(fd, pattern, timeout=TIMEOUT):
    text = b""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, text.decode(errors="replace")):
        left = deadline - time.monotonic()
        assert left > 0, f"no {pattern!r} in {text!r}"
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            assert chunk, f"terminal closed before {pattern!r}; got {text!r}"
            text += chunk
    return text.decode(errors="replace")


def test_terminal_keys_pause_and_stop():
    sandbox = _Sandbox(NOLOG, notify=False)
    master, slave = pty.openpty()

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    proc = None
    try:
        proc = subprocess.Popen(sandbox.command(["-console"]), env=sandbox.environment("", None),
                                stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling_terminal)
        os.close(slave)
        seen = read_until(master, r"Korvane: SERVICE_RUNNING")
        assert "console mode" in seen
        os.write(master, b"\x1a")  # Ctrl-Z
        read_until(master, r"Korvane: SERVICE_PAUSED")
        os.kill(proc.pid, signal.SIGCONT)
        read_until(master, r"Korvane: SERVICE_RUNNING")
        os.write(master, b"\x03")  # Ctrl-C
        read_until(master, r"Korvane: SERVICE_STOPPED")
        assert proc.wait(TIMEOUT) == 0
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
        sandbox.close()


def test_console_mode_needs_no_service_manager():
    with KorvaneService(NOLOG, args=["/CONSOLE"], notify=False) as svc:
        svc.wait_output("SERVICE_RUNNING", stream="stderr")
        svc.signal(signal.SIGTERM)
        assert svc.wait_exit() == 0
        lines = [line for line in svc.stderr().splitlines() if line.startswith("Korvane: SERVICE_")]
        assert lines == [
            "Korvane: SERVICE_START_PENDING (controls accepted 0, check point 0, wait hint 5000 ms)",
            "Korvane: SERVICE_START_PENDING (controls accepted 0, check point 1, wait hint 5000 ms)",
            "Korvane: SERVICE_RUNNING (controls accepted 7, check point 0, wait hint 5000 ms)",
            "Korvane: SERVICE_STOP_PENDING (controls accepted 7, check point 0, wait hint 5000 ms)",
            "Korvane: SERVICE_STOPPED (controls accepted 7, check point 0, wait hint 5000 ms)",
        ]
        assert svc.reports() == []


def test_started_by_hand_from_a_terminal_names_the_switches():
    sandbox = _Sandbox(NOLOG, notify=False)
    master, slave = pty.openpty()
    try:
        proc = subprocess.run(sandbox.command([]), env=sandbox.environment("", None), stdin=slave,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        sandbox.settle()
        program = os.path.basename(sandbox.command([])[-1])
        assert proc.returncode == 1
        assert proc.stdout == b""
        assert proc.stderr.decode() == (f"{program}: no service manager started this program; -console runs it "
                                        "in the foreground, -help lists the switches.\n")
        assert [(e.tag, e.message) for e in sandbox.events()] == [
            (program, "The service process could not connect to the service controller.")]
    finally:
        os.close(slave)
        os.close(master)
        sandbox.close()


def test_console_mode_says_once_when_the_first_cycle_comes():
    # The example's interval: a person watching waits a minute for the first cycle.
    with KorvaneService("[Default]\nLogFilePath=.\nInterval=1\n", args=["-console"], notify=False) as svc:
        svc.wait_output(r"First cycle at \d\d:\d\d:\d\d \(in 60 s\)\.\n")
        svc.signal(signal.SIGTERM)
        assert svc.wait_exit() == 0
        out = svc.stdout().splitlines()
        written = texts(svc.workdir)
    # Once, right after the start line; the log file does not get it.
    at = next(i for i, line in enumerate(out) if line.startswith("First cycle at "))
    assert out[at - 1].endswith(START)
    assert sum(line.startswith("First cycle at ") for line in out) == 1
    assert START in written and not any("First cycle" in text for text in written)
