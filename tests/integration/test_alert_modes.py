# SPDX-License-Identifier: MIT
"""Alert modes of the real program file. AlertMode=Change reports a host
when it goes down and when it comes back, AlertRepeat reports a host that
stays down again after its repeat time, and EveryCycle (also any other
text) reports it in every cycle. The test host is a peer namespace that
ignores echo requests until the test lets it answer; the recipient "nobody"
makes every send visible in the log as a failed-send line with its stamp."""

import datetime

import pytest

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, lines, texts, wait_for
from netns import TestNet
from terminals import Logins

FAST = 87903664  # minutes x 60000 wraps to 512 ms
REPEAT = 12526988  # minutes x 60000 wraps to 3200 ms
NOBODY = "Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273"


def settings(peer, *, mode=None, repeat=None, recipients=("alice", "nobody")):
    extra = "".join(f"{k}={v}\n" for k, v in (("AlertMode", mode), ("AlertRepeat", repeat)) if v is not None)
    to_lines = "".join(f"r{i}={who}\n" for i, who in enumerate(recipients))
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=200\n{extra}"
            f"[MessageTo]\n{to_lines}[Hosts]\ngw={peer}\nlo=127.0.0.1\n")


def failures(peer):
    return f"Ping Error gw({peer}) No Reply or Packet Lost."


def seconds(stamp):
    """The stamp of a log line (C locale) as a datetime; midnight has no time."""
    return datetime.datetime.fromisoformat(stamp.strip())


def test_change_mode_reports_the_fall_once_and_the_recovery_once():
    with TestNet() as net, Logins("alice") as logins:
        net.silence_peer()
        peer = net.peer_ip
        with KorvaneService(settings(peer, mode=" chANGE "), netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(failures(peer)) >= 3, what="three silent cycles")
            net.sysctl(net.peer, "net.ipv4.icmp_echo_ignore_all", "0")
            shown = logins["alice"].wait_for(f"Ping Recovered gw({peer})\r\n".encode())
            # Cycles with the host answering again add nothing.
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 2, what="the recovery's failed send")
            shown = logins["alice"].drain(wait=1.5)
            assert svc.stop() == 0
            written = texts(svc.workdir)

    assert shown.count(b"\r\nMessage from Korvane@") == 2, shown
    assert shown.count(f"Ping Error gw({peer})\r\n".encode()) == 1, shown
    assert b"lo(" not in shown
    cycles = written[written.index(START) + 1:written.index(TERMINATED)]
    silent = cycles.count(failures(peer))
    assert silent >= 3
    # The fall with its state line, then every silent cycle's line, then
    # the recovery with its own: one failed send for each of the two messages.
    assert cycles == ([failures(peer), f"State: gw({peer}) down", NOBODY] + [failures(peer)] * (silent - 1)
                      + [f"State: gw({peer}) up", NOBODY]), cycles


def test_a_host_that_answers_from_the_start_sends_nothing():
    with TestNet() as net, Logins("alice") as logins:
        with KorvaneService(settings(net.peer_ip, mode="Change"), netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: len(t) >= 2, what="the start line")
            assert not logins["alice"].anything(wait=3)
            assert svc.stop() == 0
            written = texts(svc.workdir)
    assert written[written.index(START) + 1:] == [TERMINATED]


def test_a_host_still_down_is_reported_again_after_the_repeat_time_and_not_before():
    with TestNet() as net:
        net.silence_peer()
        peer = net.peer_ip
        with KorvaneService(settings(peer, mode="Change", repeat=REPEAT, recipients=("nobody",)),
                            netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 3, what="three alerts")
            assert svc.stop() == 0
            logged = lines(svc.workdir)

    # A repeat is no change of state: one state line for the fall alone.
    assert [text for _, text in logged if text.startswith("State: ")] == [f"State: gw({peer}) down"]
    alerts = [seconds(stamp) for stamp, text in logged if text == NOBODY]
    for earlier, later in zip(alerts, alerts[1:]):
        # 3.2 s apart at least; stamps have whole seconds.
        assert (later - earlier).total_seconds() >= 3, alerts
    cycles = [text for _, text in logged if text in (NOBODY, failures(peer))]
    first, second = [i for i, text in enumerate(cycles) if text == NOBODY][:2]
    assert second - first > 2, "the repeat came with the next cycle: " + repr(cycles)


@pytest.mark.parametrize("mode", ["EveryCycle", "Sometimes", ""])
def test_every_cycle_mode_reports_every_silent_cycle(mode):
    with TestNet() as net:
        net.silence_peer()
        peer = net.peer_ip
        with KorvaneService(settings(peer, mode=mode, repeat=REPEAT, recipients=("nobody",)),
                            netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 3, what="three alerts")
            assert svc.stop() == 0
            written = texts(svc.workdir)
    cycles = written[written.index(START) + 1:written.index(TERMINATED)]
    assert cycles == ([failures(peer), NOBODY] * len(cycles))[:len(cycles)], cycles


@pytest.mark.parametrize("detail, per_cycle", [
    ("", [" (3 of 3)"]),
    ("LogDetail=Echoes\n", ["", "", ""]),
], ids=["one-line-per-cycle", "every-echo"])
def test_change_mode_writes_state_lines_and_a_silent_series_one_failure_line(detail, per_cycle):
    """PingCount: a silent host's lost echoes in one line with their count
    (LogDetail=Echoes: one line each); Change mode: a line for each change
    of state, degraded with its figures."""
    with TestNet() as net:
        net.silence_peer()
        peer = net.peer_ip
        ini = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nAlertMode=Change\n"
               f"PingCount=3\nPingSpacing=20\n{detail}[MessageTo]\nr0=nobody\n[Hosts]\ngw={peer}\nlo=127.0.0.1\n"
               f"[Thresholds]\nlo=0\n")
        with KorvaneService(ini, netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(f"State: gw({peer}) down") == 1, what="the fall")
            wait_for(svc.workdir, lambda t: sum(x.startswith(f"Ping Error gw({peer})") for x in t) >= 3 * len(per_cycle),
                     what="three silent cycles")
            net.sysctl(net.peer, "net.ipv4.icmp_echo_ignore_all", "0")
            wait_for(svc.workdir, lambda t: f"State: gw({peer}) up" in t, what="the recovery")
            assert svc.stop() == 0
            written = texts(svc.workdir)
    cycles = written[written.index(START) + 1:written.index(TERMINATED)]
    states = [line for line in cycles if line.startswith("State: ")]
    degraded = [line for line in states if line.startswith("State: lo(")]
    assert len(degraded) == 1 and degraded[0].startswith("State: lo(127.0.0.1) degraded: 0% loss, rtt "), states
    assert [line for line in states if line not in degraded] == [f"State: gw({peer}) down", f"State: gw({peer}) up"]
    lost = [line for line in cycles if line.startswith("Ping Error ")]
    assert set(lost) == {failures(peer) + suffix for suffix in set(per_cycle)}, lost
    # Whole cycles of them, the state line after the first cycle's.
    assert len(lost) % len(per_cycle) == 0
    fall = cycles.index(f"State: gw({peer}) down")
    assert cycles[fall - 1 - len(per_cycle):fall - 1] == [failures(peer) + x for x in per_cycle], cycles
