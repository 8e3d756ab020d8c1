# SPDX-License-Identifier: MIT
"""AlertCommand of the real program file: a script of the test's own run for
every alert and recovery, beside the cycle, with its arguments and
environment, an empty standard input, its output in the event log, ended
after 10 s or at the stop, and its failures in the activity log."""

import os
import pathlib
import tempfile
import time

import pytest

from korvane_harness import TIMEOUT, KorvaneService
from korvane_log import TERMINATED, lines, texts, wait_for
from netns import TestNet

FAST = 87903664  # minutes x 60000 wraps to 512 ms


class Scripts:
    """A directory for the scripts, what they record and the service's files."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self._dir.name)
        self.workdir = self.path / "work"
        self.workdir.mkdir()

    def script(self, body, name="alert.sh", mode=0o755):
        path = self.path / name
        path.write_text("#!/bin/sh\n" + body.replace("DIR", str(self.path)))
        path.chmod(mode)
        return path

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()


def settings(peer, command, mode="Change"):
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=200\n"
            f"AlertMode={mode}\nAlertCommand={command}\n[Hosts]\ngw={peer}\n")


def failures(peer):
    return f"Ping Error gw({peer}) No Reply or Packet Lost."


def until(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"no {what}"
        time.sleep(0.05)


def wait_file(path):
    """The text of a file once a whole line is in it."""
    until(lambda: path.exists() and path.read_text().endswith("\n"), f"line in {path}")
    return path.read_text()


def gone(pid, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return True
        if state == "Z":
            return True
        time.sleep(0.05)
    return False


RECORD = """printf '%s|%s|%s|%s|%s|%s|%s|%s|%s\\n' "$#" "$1" "$2" "$3" "$KORVANE_EVENT" "$KORVANE_NAME" \\
  "$KORVANE_HOST" "$KORVANE_TEXT" "${NOTIFY_SOCKET-none}" >> DIR/record
echo "told $1, stdin $(wc -c) bytes"
"""


def test_one_call_per_alert_and_recovery_with_its_arguments_and_environment():
    with TestNet() as net, Scripts() as dirs:
        net.silence_peer()
        peer = net.peer_ip
        script = dirs.script(RECORD)
        record = dirs.path / "record"
        with KorvaneService(settings(peer, script), netns=net.monitor, workdir=dirs.workdir) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(failures(peer)) >= 3, what="three silent cycles")
            net.sysctl(net.peer, "net.ipv4.icmp_echo_ignore_all", "0")
            svc.wait_event(lambda e: e.message.endswith("told up, stdin 0 bytes"))
            time.sleep(1.5)  # cycles with the host up call nothing more
            assert svc.stop() == 0
            written = texts(svc.workdir)
            events = [e.message for e in svc.events() if "AlertCommand" in e.message]
        recorded = record.read_text().splitlines()

    assert recorded == [
        f"3|down|gw|{peer}|down|gw|{peer}|Ping Error gw({peer})|none",
        f"3|up|gw|{peer}|up|gw|{peer}|Ping Recovered gw({peer})|none",
    ]
    assert events == [f"AlertCommand {script}: told down, stdin 0 bytes",
                      f"AlertCommand {script}: told up, stdin 0 bytes"]
    assert not [t for t in written if t.startswith("Error AlertCommand.")], written


SLEEPER = """sleep 60 &
echo $! > DIR/sleeper
wait
"""


def test_a_program_still_running_after_10_s_is_ended_and_the_cycle_goes_on():
    with TestNet() as net, Scripts() as dirs:
        net.silence_peer()
        peer = net.peer_ip
        script = dirs.script(SLEEPER)
        ended = f"Error AlertCommand. {script} Result:1460"
        with KorvaneService(settings(peer, script), netns=net.monitor, workdir=dirs.workdir) as svc:
            svc.wait_running()
            sleeper = int(wait_file(dirs.path / "sleeper"))
            # The program runs; the cycles go on meanwhile.
            silent = texts(svc.workdir).count(failures(peer))
            wait_for(svc.workdir, lambda t: t.count(failures(peer)) >= silent + 4, what="cycles beside it")
            assert ended not in texts(svc.workdir)
            wait_for(svc.workdir, lambda t: ended in t, what="the end after 10 s")
            assert gone(sleeper), "what the program started outlived it"
            wait_for(svc.workdir, lambda t: t[-1] == failures(peer), what="a cycle after the end")
            assert svc.stop() == 0
            logged = lines(svc.workdir)

    stamps = {text: stamp for stamp, text in reversed(logged)}  # first stamp of each text
    started = time.strptime(stamps[failures(peer)].strip(), "%Y-%m-%d %H:%M:%S")
    killed = time.strptime(stamps[ended].strip(), "%Y-%m-%d %H:%M:%S")
    assert time.mktime(killed) - time.mktime(started) >= 10


def test_the_stop_ends_a_running_program_before_its_last_line():
    with TestNet() as net, Scripts() as dirs:
        net.silence_peer()
        script = dirs.script(SLEEPER)
        with KorvaneService(settings(net.peer_ip, script), netns=net.monitor, workdir=dirs.workdir) as svc:
            svc.wait_running()
            sleeper = int(wait_file(dirs.path / "sleeper"))
            assert svc.stop() == 0
            written = texts(svc.workdir)
        assert gone(sleeper)
    assert written[-2:] == [f"Error AlertCommand. {script} Result:1235", TERMINATED]


@pytest.mark.parametrize("body, deleted, result", [
    ("exit 3\n", False, 3),
    ("exit 0\n", True, 2),  # the file is gone when the alert comes: not found
])
def test_a_failed_run_writes_one_line_with_its_result(body, deleted, result):
    with TestNet() as net, Scripts() as dirs:
        peer = net.peer_ip
        script = dirs.script(body)
        line = f"Error AlertCommand. {script} Result:{result}"
        with KorvaneService(settings(peer, script), netns=net.monitor, workdir=dirs.workdir) as svc:
            svc.wait_running()
            if deleted:
                script.unlink()
            net.silence_peer()
            wait_for(svc.workdir, lambda t: line in t, what="the failure line")
            wait_for(svc.workdir, lambda t: t.count(failures(peer)) >= 3, what="more silent cycles")
            assert svc.stop() == 0
            written = texts(svc.workdir)
    assert written.count(line) == 1, written


@pytest.mark.parametrize("kind", ["relative", "not executable"])
def test_a_program_that_cannot_be_run_is_refused_at_the_start(kind):
    with TestNet() as net, Scripts() as dirs:
        net.silence_peer()
        peer = net.peer_ip
        if kind == "relative":
            (dirs.workdir / "alert.sh").write_text("#!/bin/sh\necho ran > " + str(dirs.path / "ran") + "\n")
            os.chmod(dirs.workdir / "alert.sh", 0o755)
            command = "alert.sh"
        else:
            command = dirs.script("echo ran > DIR/ran\n", mode=0o644)
        with KorvaneService(settings(peer, command, mode="EveryCycle"), netns=net.monitor,
                            workdir=dirs.workdir) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(failures(peer)) >= 3, what="three alerts")
            assert svc.stop() == 0
            events = [e for e in svc.events() if "AlertCommand" in e.message]
        assert not (dirs.path / "ran").exists()
    assert len(events) == 1, events
    assert events[0].tag == "Korvane" and str(command) in events[0].message


# A mail server that takes every message: each line it receives goes to the
# file named first.
SMTP_SINK = r'''
import socket, sys
out = open(sys.argv[1], "a")
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[2])))
server.listen()
open(sys.argv[1] + ".ready", "w").close()
while True:
    conn, _ = server.accept()
    f = conn.makefile("rwb")
    def reply(text):
        f.write(text.encode() + b"\r\n")
        f.flush()
    reply("220 sink")
    data = False
    for raw in f:
        line = raw.decode().rstrip("\r\n")
        out.write(line + "\n")
        out.flush()
        if data:
            if line == ".":
                data = False
                reply("250 queued")
        elif line[:4].upper() == "DATA":
            data = True
            reply("354 go on")
        elif line[:4].upper() == "QUIT":
            reply("221 bye")
            break
        else:
            reply("250 ok")
    conn.close()
'''


def test_the_mail_example_hands_the_alert_to_the_local_mail_server():
    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "alert-mail.sh"
    with TestNet() as net, Scripts() as dirs:
        net.silence_peer()
        peer = net.peer_ip
        received = dirs.path / "mail"
        net.run_in_monitor(["/usr/bin/python3", "-c", SMTP_SINK, str(received), "2525"])
        until((dirs.path / "mail.ready").exists, "mail server")
        env = {"KORVANE_SMTP_PORT": "2525", "KORVANE_MAIL_TO": "admin@example.org"}
        with KorvaneService(settings(peer, example), netns=net.monitor, workdir=dirs.workdir, env=env) as svc:
            svc.wait_running()
            until(lambda: received.exists() and "QUIT" in received.read_text(), "mail")
            assert svc.stop() == 0
            written = texts(svc.workdir)
        mail = received.read_text().splitlines()
    assert "RCPT TO:<admin@example.org>" in mail
    assert f"Subject: Ping Error gw({peer})" in mail
    assert not [t for t in written if t.startswith("Error AlertCommand.")], written
