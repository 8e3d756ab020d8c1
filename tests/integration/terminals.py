# SPDX-License-Identifier: MIT
"""Logged-in users for alert tests: pseudo-terminals of the test, listed in
a utmp file that the harness copies into the service's private /run.

    with Logins("alice", "bob", refusing=("dave",)) as logins:
        KorvaneService(..., setup=logins.setup())
        logins["alice"].wait_for(b"Ping Error gw(10.0.0.1)\r\n")
        logins["bob"].anything()      # did anything arrive?
        logins["alice"].drain()       # everything that arrived so far
"""

import os
import select
import struct
import tempfile
import time
import tty
from pathlib import Path

from korvane_harness import TIMEOUT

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

    def drain(self, wait=0.3):
        """Takes what arrives until the terminal has been quiet for wait s."""
        while select.select([self.master], [], [], wait)[0]:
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
