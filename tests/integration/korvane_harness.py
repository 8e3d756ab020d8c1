# SPDX-License-Identifier: MIT
"""Runs the real program file (build/korvane) as a service, with the test as
its service manager, its syslog and, optionally, its network.

Every run happens in a private mount namespace (``unshare -m --propagation
private``), so nothing the program does reaches the real /dev, /run or /etc:

- ``/dev`` is replaced by a directory of bind-mounted nodes (null, zero, full,
  random, urandom, tty, ptmx, pts, shm) plus ``/dev/log``, a datagram socket
  that the test binds and reads: the event log (syslog, RFC 3164).
- ``/run`` is an empty tmpfs (write a utmp there with ``setup``).
- ``setup`` is a shell snippet run inside the namespace just before the
  program starts, e.g. ``"mount -t tmpfs tmpfs /etc/systemd/system"`` or
  ``"cp /tmp/x/utmp /run/utmp"``.
- ``pass_fds`` ({number in the program: descriptor here}) hands descriptors
  over as a service manager does (its sockets from 3 on; ``setup`` sets
  ``LISTEN_PID``).
- ``netns`` runs it all inside ``ip netns exec NAME`` (the namespace must
  exist; the test creates and deletes it).

The service manager is a datagram socket the test binds and passes in
``NOTIFY_SOCKET``; every status report the program sends is parsed into a
``Report``.

API::

    from korvane_harness import KorvaneService, run_korvane

    with KorvaneService(ini_text, netns=None, args=(), notify=True,
                        setup="", env=None) as svc:
        svc.workdir            # pathlib.Path: the current directory of the
                               # service; Korvane.ini is written there
        svc.pid
        svc.wait_status("SERVICE_RUNNING")   # -> Report; waits for the next
                               # report in that state after the last one
                               # returned by wait_status (timeout: TIMEOUT s)
        svc.wait_running()     # START_PENDING..RUNNING
        svc.reports()          # every Report so far, in arrival order
        svc.signal(signal.SIGTSTP)
        svc.events()           # every SyslogEvent so far
        svc.wait_event(lambda e: e.tag == "Korvane")  # -> SyslogEvent
        svc.wait_exit()        # -> exit status
        svc.stop()             # SIGTERM, SERVICE_STOPPED, exit status
        svc.stdout(); svc.stderr()
        svc.wait_output(r"regex", stream="stdout")   # -> re.Match
    # leaving the block kills a program still running and removes the files

    result = run_korvane(["-install"], setup=..., cwd=None)  # one-shot run
    result.returncode, result.stdout, result.stderr, result.events

``Report`` has ``state`` (e.g. "SERVICE_RUNNING"), ``number``, ``controls``,
``checkpoint``, ``wait_hint`` and ``fields`` (every NAME=value line, e.g.
``fields["READY"] == "1"``). ``SyslogEvent`` has ``priority``, ``facility``,
``severity``, ``timestamp``, ``tag``, ``pid``, ``message`` and ``raw``.

The program file is ``$KORVANE_BIN`` (CTest sets it), else build/korvane.
Needs root. ``TIMEOUT`` (seconds) is generous on purpose: the sanitizer builds
are slow, and timing is never what these tests assert.
"""

import os
import pathlib
import re
import select
import shutil
import signal as signals
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

TIMEOUT = float(os.environ.get("KORVANE_TEST_TIMEOUT", "20"))

REPO = pathlib.Path(__file__).resolve().parents[2]


def korvane_bin():
    return os.environ.get("KORVANE_BIN", str(REPO / "build" / "korvane"))


@dataclass
class Report:
    fields: dict

    @property
    def state(self):
        status = self.fields.get("STATUS")
        # A stop after a failure carries the reason after the state.
        return status.split(": ", 1)[0] if status else status

    @property
    def reason(self):
        parts = (self.fields.get("STATUS") or "").split(": ", 1)
        return parts[1] if len(parts) == 2 else ""

    @property
    def number(self):
        return int(self.fields["X_KORVANE_STATE"])

    @property
    def controls(self):
        return int(self.fields["X_KORVANE_CONTROLS"])

    @property
    def checkpoint(self):
        return int(self.fields["X_KORVANE_CHECKPOINT"])

    @property
    def wait_hint(self):
        return int(self.fields["X_KORVANE_WAIT_HINT"])


@dataclass
class SyslogEvent:
    raw: str
    priority: int = -1
    timestamp: str = ""
    tag: str = ""
    pid: int = 0
    message: str = ""

    @property
    def facility(self):
        return self.priority >> 3

    @property
    def severity(self):
        return self.priority & 7


_SYSLOG = re.compile(r"<(\d+)>([A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d) ([^\[\s]+)\[(\d+)\]: (.*)\Z", re.S)


def parse_syslog(data):
    text = data.decode("utf-8", "replace")
    m = _SYSLOG.match(text)
    if not m:
        return SyslogEvent(raw=text)
    return SyslogEvent(raw=text, priority=int(m.group(1)), timestamp=m.group(2), tag=m.group(3),
                       pid=int(m.group(4)), message=m.group(5))


def parse_report(data):
    fields = {}
    for line in data.decode("utf-8", "replace").splitlines():
        name, sep, value = line.partition("=")
        if sep:
            fields[name] = value
    return Report(fields)


# Runs inside the new mount namespace: $1 is the sandbox directory, the rest
# the command. Builds the private /dev around the test's log socket, an empty
# /run, runs the caller's setup, then becomes the program.
_NAMESPACE_SCRIPT = r'''
set -e
base=$1; shift
dev=$base/dev
mkdir -p "$dev"
for n in null zero full random urandom tty ptmx; do
  if [ -e /dev/$n ]; then touch "$dev/$n"; mount --bind /dev/$n "$dev/$n"; fi
done
for d in pts shm; do
  if [ -d /dev/$d ]; then mkdir -p "$dev/$d"; mount --rbind /dev/$d "$dev/$d"; fi
done
ln -sf /proc/self/fd "$dev/fd"
ln -sf /proc/self/fd/0 "$dev/stdin"
ln -sf /proc/self/fd/1 "$dev/stdout"
ln -sf /proc/self/fd/2 "$dev/stderr"
touch "$dev/log"
mount --bind "$base/syslog.sock" "$dev/log"
mount --rbind "$dev" /dev
mount -t tmpfs tmpfs /run
cd "$KORVANE_HARNESS_CWD"
eval "$KORVANE_HARNESS_SETUP"
unset KORVANE_HARNESS_CWD KORVANE_HARNESS_SETUP
exec "$@"
'''


class _Sandbox:
    """The files and sockets of one run: a temporary directory with the
    working directory, the syslog socket and the notify socket, and a reader
    thread that collects what arrives on both."""

    def __init__(self, ini_text=None, workdir=None, notify=True):
        if os.geteuid() != 0:
            raise PermissionError("the Korvane harness needs root (mount namespaces)")
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="korvane-"))
        os.chmod(self.base, 0o755)
        self.workdir = pathlib.Path(workdir) if workdir else self.base / "work"
        self.workdir.mkdir(parents=True, exist_ok=True)
        if ini_text is not None:
            (self.workdir / "Korvane.ini").write_text(ini_text)
        self._cond = threading.Condition()
        self._reports = []
        self._events = []
        self._syslog = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._syslog.bind(str(self.base / "syslog.sock"))
        os.chmod(self.base / "syslog.sock", 0o666)
        self.notify_path = None
        self._notify = None
        if notify:
            self.notify_path = str(self.base / "notify.sock")
            self._notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self._notify.bind(self.notify_path)
            os.chmod(self.notify_path, 0o666)  # as systemd's: a service under a user of its own reaches it
        self._wake_r, self._wake_w = os.pipe()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        sockets = [s for s in (self._syslog, self._notify) if s is not None]
        while True:
            ready, _, _ = select.select(sockets + [self._wake_r], [], [])
            if self._wake_r in ready:
                # Take what is still queued, then end.
                for s in sockets:
                    s.setblocking(False)
                    self._drain(s)
                return
            for s in ready:
                self._drain(s)

    def _drain(self, sock):
        while True:
            # Received under the lock, so that settle() and the reader
            # thread keep the datagrams in the order they were sent.
            with self._cond:
                try:
                    data = sock.recv(65536, socket.MSG_DONTWAIT)
                except (BlockingIOError, InterruptedError):
                    return
                if sock is self._syslog:
                    self._events.append(parse_syslog(data))
                else:
                    self._reports.append(parse_report(data))
                self._cond.notify_all()

    def command(self, args, netns=None):
        cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c", _NAMESPACE_SCRIPT, "korvane-ns",
               str(self.base), korvane_bin(), *args]
        if netns:
            cmd = ["ip", "netns", "exec", netns, *cmd]
        return cmd

    def environment(self, setup, env):
        environment = dict(os.environ)
        environment.pop("NOTIFY_SOCKET", None)
        if self.notify_path:
            environment["NOTIFY_SOCKET"] = self.notify_path
        environment["KORVANE_HARNESS_CWD"] = str(self.workdir)
        environment["KORVANE_HARNESS_SETUP"] = setup or ":"
        if env:
            environment.update(env)
        return environment

    def settle(self):
        """Takes in what is already queued: once the program has ended,
        everything it sent is there, whether or not the reader thread has
        come round to it yet."""
        with self._cond:
            for s in (self._syslog, self._notify):
                if s is not None:
                    self._drain(s)

    def reports(self):
        with self._cond:
            return list(self._reports)

    def events(self):
        with self._cond:
            return list(self._events)

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                result = predicate()
                if result is not None:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {what} within {timeout} s; reports "
                                       f"{[r.state for r in self._reports]}, events "
                                       f"{[e.raw for e in self._events]}")
                self._cond.wait(min(left, 0.1))

    def close(self):
        os.write(self._wake_w, b"x")
        self._reader.join(timeout=5)
        for s in (self._syslog, self._notify):
            if s is not None:
                s.close()
        os.close(self._wake_r)
        os.close(self._wake_w)
        shutil.rmtree(self.base, ignore_errors=True)


class KorvaneService:
    """build/korvane run as a service: see the module's docstring."""

    def __init__(self, ini_text=None, *, args=(), netns=None, notify=True, setup="", env=None,
                 workdir=None, pass_fds=None):
        self._ini_text = ini_text
        self._args = list(args)
        self._netns = netns
        self._notify = notify
        self._setup = setup
        self._env = env
        self._workdir = workdir
        self._pass_fds = dict(pass_fds or {})
        self._sandbox = None
        self._cursor = 0
        self._exited_at = None
        self.process = None
        self.returncode = None

    # -- lifetime -----------------------------------------------------------
    def start(self):
        self._sandbox = _Sandbox(self._ini_text, self._workdir, self._notify)
        self.workdir = self._sandbox.workdir
        self._out = open(self._sandbox.base / "stdout", "wb")
        self._err = open(self._sandbox.base / "stderr", "wb")
        self.process = subprocess.Popen(
            self._sandbox.command(self._args, self._netns),
            env=self._sandbox.environment(self._setup, self._env),
            stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
            start_new_session=True, pass_fds=tuple(self._pass_fds),
            preexec_fn=self._hand_over if self._pass_fds else None)
        return self

    def _hand_over(self):
        # In the child between fork and exec: only dup2, which is safe there.
        for number, fd in self._pass_fds.items():
            os.dup2(fd, number)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self._sandbox is not None:
            self._out.close()
            self._err.close()
            self._saved_out = self.stdout()
            self._saved_err = self.stderr()
            self._sandbox.close()
            self._sandbox = None

    @property
    def pid(self):
        return self.process.pid

    # -- service manager ----------------------------------------------------
    def reports(self):
        return self._sandbox.reports()

    def wait_status(self, name, timeout=TIMEOUT):
        """The next report in state ``name`` after the one the last call
        returned; earlier reports of other states are passed over."""
        def find():
            reports = self._sandbox._reports
            for i in range(self._cursor, len(reports)):
                if reports[i].state == name:
                    self._cursor = i + 1
                    return reports[i]
            self._check_alive(f"report {name}", reports)
            return None
        return self._sandbox.wait_for(find, timeout, f"report {name}")

    def _check_alive(self, what, reports):
        # Once the program has ended, what it sent has arrived within a
        # moment; waiting longer is pointless.
        if self.process.poll() is None:
            return
        if self._exited_at is None:
            self._exited_at = time.monotonic()
        elif time.monotonic() - self._exited_at > 0.5:
            raise AssertionError(f"korvane exited ({self.process.returncode}) without {what}; "
                                 f"reports {[r.state for r in reports]}; stderr {self.stderr()!r}")

    def wait_running(self, timeout=TIMEOUT):
        self.wait_status("SERVICE_START_PENDING", timeout)
        return self.wait_status("SERVICE_RUNNING", timeout)

    def signal(self, sig):
        self.process.send_signal(sig)

    def stop(self, timeout=TIMEOUT):
        self.signal(signals.SIGTERM)
        self.wait_status("SERVICE_STOPPED", timeout)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=TIMEOUT):
        self.returncode = self.process.wait(timeout)
        if self._sandbox is not None:  # after close() everything was taken in already
            self._sandbox.settle()
        return self.returncode

    # -- event log ----------------------------------------------------------
    def events(self):
        return self._sandbox.events()

    def wait_event(self, predicate, timeout=TIMEOUT):
        def find():
            for e in self._sandbox._events:
                if predicate(e):
                    return e
            return None
        return self._sandbox.wait_for(find, timeout, "event")

    # -- output -------------------------------------------------------------
    def wait_output(self, pattern, stream="stdout", timeout=TIMEOUT):
        """Waits until the program's stdout (or stderr) matches the regular
        expression; returns the match."""
        read = self.stdout if stream == "stdout" else self.stderr
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, read(), re.M)
            if m:
                return m
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {pattern!r} on {stream} within {timeout} s: {read()!r}")
            time.sleep(0.02)

    def stdout(self):
        if self._sandbox is None:
            return self._saved_out
        return (self._sandbox.base / "stdout").read_text(errors="replace")

    def stderr(self):
        if self._sandbox is None:
            return self._saved_err
        return (self._sandbox.base / "stderr").read_text(errors="replace")


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str
    events: list = field(default_factory=list)


def run_korvane(args, *, ini_text=None, setup="", netns=None, env=None, workdir=None, notify=False,
                timeout=TIMEOUT):
    """Runs build/korvane once to its end in the private namespace (e.g. for
    -install); returns its exit status, output and event-log entries."""
    sandbox = _Sandbox(ini_text, workdir, notify)
    try:
        proc = subprocess.run(sandbox.command(list(args), netns), env=sandbox.environment(setup, env),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        sandbox.settle()
        return Result(proc.returncode, proc.stdout.decode(errors="replace"),
                      proc.stderr.decode(errors="replace"), sandbox.events())
    finally:
        sandbox.close()
