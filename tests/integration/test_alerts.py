"""Alerts of the real program file: a host that answers nothing is reported
on the terminals of logged-in users (pseudo-terminals of the test, listed in
a utmp file in the service's private /run), and every send that reaches
nobody is one line of the activity log."""

import os
import select
import socket
import struct
import tempfile
import time
import tty
from pathlib import Path

from korvane_harness import TIMEOUT, KorvaneService
from korvane_log import START, TERMINATED, texts
from netns import TestNet

FAST = 87903664  # minutes x 60000 wraps to 512 ms
USER_PROCESS = 7


def utmp_record(user, line):
    """One utmp(5) entry of a logged-in user, in glibc's layout."""
    return struct.pack("<hxxi32s4s32s256shhiii16s20s", USER_PROCESS, os.getpid(), line.encode(),
                       line[-4:].encode(), user.encode(), b"", 0, 0, 0, int(time.time()), 0, b"", b"")


class Terminal:
    """A pseudo-terminal of a logged-in user: raw, and open on both sides
    like a login session."""

    def __init__(self, user, messages=True):
        self.user = user
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.fchmod(self.slave, 0o620 if messages else 0o600)  # mesg y / mesg n
        self.line = os.ttyname(self.slave)[len("/dev/"):]
        self.received = b""

    def wait_for(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while text not in self.received:
            left = deadline - time.monotonic()
            assert left > 0, f"{self.user}'s terminal never showed {text!r}: {self.received!r}"
            if select.select([self.master], [], [], left)[0]:
                self.received += os.read(self.master, 4096)
        return self.received

    def anything(self, wait=0.3):
        return bool(select.select([self.master], [], [], wait)[0])

    def close(self):
        os.close(self.slave)
        os.close(self.master)


class Logins:
    """Terminals of users and the utmp file that lists them."""

    def __init__(self, *users, refusing=()):
        self.terminals = {u: Terminal(u) for u in users}
        self.terminals.update({u: Terminal(u, messages=False) for u in refusing})
        self._dir = tempfile.TemporaryDirectory()
        self.utmp = Path(self._dir.name) / "utmp"
        self.utmp.write_bytes(b"".join(utmp_record(t.user, t.line) for t in self.terminals.values()))

    def __getitem__(self, user):
        return self.terminals[user]

    def setup(self):
        """The harness's setup snippet: this utmp in the service's /run."""
        return f"cp {self.utmp} /run/utmp"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for t in self.terminals.values():
            t.close()
        self._dir.cleanup()


def ini(host, recipients, interval=FAST):
    to_lines = "".join(f"r{i}={who}\n" for i, who in enumerate(recipients))
    return (f"[Default]\nLogFilePath=.\nInterval={interval}\nPingRetryTimes=1\nPingTimeout=200\n"
            f"[MessageTo]\n{to_lines}[Hosts]\ngw={host}\n")


def cycle_texts(svc):
    assert svc.stop() == 0
    written = texts(svc.workdir)
    return written[written.index(START) + 1:written.index(TERMINATED)]


def test_a_silent_host_reaches_every_recipient_and_each_failed_send_is_logged():
    with TestNet() as net, Logins("alice", "carol", "bob", refusing=("dave",)) as logins:
        net.silence_peer()
        alert = f"Ping Error gw({net.peer_ip})".encode()
        settings = ini(net.peer_ip, ["alice", "nobody", "dave", "carol"])
        with KorvaneService(settings, netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            for user in ("alice", "carol"):
                shown = logins[user].wait_for(alert + b"\r\n")
                assert shown.startswith(b"\r\nMessage from Korvane@" + socket.gethostname().encode() + b" at ")
            written = cycle_texts(svc)
        assert not logins["bob"].anything()
        assert not logins["dave"].anything()

    # Every cycle: the unanswered exchange, then one line per failed send.
    cycle = [
        f"Ping Error gw({net.peer_ip}) No Reply or Packet Lost.",
        "Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273",
        "Error SendMessage. dave The user does not have access to the requested information. Result:5",
    ]
    assert written, "no cycle ran"
    assert written == (cycle * len(written))[:len(written)], written


def test_this_hosts_name_in_any_case_reaches_every_user():
    with TestNet() as net, Logins("alice", "bob") as logins:
        net.silence_peer()
        settings = ini(net.peer_ip, [socket.gethostname().upper()])
        with KorvaneService(settings, netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            for user in ("alice", "bob"):
                logins[user].wait_for(f"Ping Error gw({net.peer_ip})\r\n".encode())
            written = cycle_texts(svc)
    assert set(written) == {f"Ping Error gw({net.peer_ip}) No Reply or Packet Lost."}, written
