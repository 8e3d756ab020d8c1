"""Alerts of the real program file: a host that answers nothing is reported
on the terminals of logged-in users (pseudo-terminals of the test, listed in
a utmp file in the service's private /run), and every send that reaches
nobody is one line of the activity log."""

import socket

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts
from netns import TestNet
from terminals import Logins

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
