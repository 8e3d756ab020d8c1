# SPDX-License-Identifier: MIT
"""Alerts of the real program file: a host that answers nothing is reported
on the terminals of logged-in users (pseudo-terminals of the test, listed in
a utmp file in the service's private /run), and every send that reaches
nobody is one line of the activity log."""

import os
import select
import socket
from pathlib import Path

import pytest

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet
from terminals import Logins, utmp_record

FAST = 87903664  # minutes x 60000 wraps to 512 ms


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


def fifo_line(tmp):
    """A FIFO in the service's /dev; the test holds its read end, on which a
    writer that came and went would show as a hang-up."""
    path = Path(tmp) / "fifo"
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    setup = f"touch /dev/kvfifo && mount --bind {path} /dev/kvfifo"

    def untouched():
        watch = select.poll()
        watch.register(reader, select.POLLIN)
        events = watch.poll(0)
        os.close(reader)
        return events == []
    return "kvfifo", setup, untouched


def symlink_line(tmp, terminal):
    """A symlink in the service's /dev to a real terminal."""
    return "kvlink", f"ln -s /dev/{terminal.line} /dev/kvlink", lambda: not terminal.anything()


def regular_file_line(tmp):
    path = Path(tmp) / "file"
    path.write_bytes(b"")
    setup = f"touch /dev/kvfile && mount --bind {path} /dev/kvfile"
    return "kvfile", setup, lambda: path.read_bytes() == b""


@pytest.mark.parametrize("kind", ["fifo", "symlink to a terminal", "regular file"])
def test_a_utmp_line_that_names_no_terminal_device_is_never_opened(kind, tmp_path):
    # Whoever logs in writes the line; it may name any node below /dev.
    with TestNet() as net, Logins("bob") as logins:
        net.silence_peer()
        if kind == "fifo":
            line, setup, untouched = fifo_line(tmp_path)
        elif kind == "symlink to a terminal":
            line, setup, untouched = symlink_line(tmp_path, logins["bob"])
        else:
            line, setup, untouched = regular_file_line(tmp_path)
        utmp = tmp_path / "utmp"
        utmp.write_bytes(utmp_record("alice", line))
        with KorvaneService(ini(net.peer_ip, ["alice"]), netns=net.monitor,
                            setup=f"{setup} && cp {utmp} /run/utmp") as svc:
            svc.wait_running()
            failed = "Error SendMessage. alice Not Found or Messenger service Not execute. Result:2273"
            wait_for(svc.workdir, lambda t: failed in t, what="the failed send")
            written = cycle_texts(svc)
        assert untouched(), kind
    assert failed in written


def test_a_utf8_label_reaches_a_utf8_terminal_as_written():
    label = "Lager-Überwachung"
    with TestNet() as net, Logins("alice") as logins:
        net.silence_peer()
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=200\n"
                    f"[MessageTo]\nr=alice\n[Hosts]\n{label}={net.peer_ip}\n")
        env = {"LANG": "C.UTF-8", "LC_ALL": "", "LC_CTYPE": "", "LC_TIME": ""}
        with KorvaneService(settings, netns=net.monitor, setup=logins.setup(), env=env) as svc:
            svc.wait_running()
            logins["alice"].wait_for(f"Ping Error {label}({net.peer_ip})\r\n".encode())
            written = cycle_texts(svc)
    # The log keeps the bytes of the settings and its C forms of the stamps.
    assert written[0].encode("latin-1").decode() == f"Ping Error {label}({net.peer_ip}) No Reply or Packet Lost."
