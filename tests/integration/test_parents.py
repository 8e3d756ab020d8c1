# SPDX-License-Identifier: MIT
"""[Parents] in the real program file: hosts behind a silent uplink send no
alert of their own, each cycle logs their failure lines and one line that
says they are cut off, and once the uplink answers the hosts still silent
alert in that very cycle. The uplink is the peer namespace, silenced until
the test lets it answer; the hosts behind it and the lone host are addresses
of the test subnet with nothing behind them. The recipient "nobody" makes
every alert a failed-send line of the log; "alice" is a real terminal."""

import re
import subprocess
import time

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet
from terminals import Logins

FAST = 87903664  # minutes x 60000 wraps to 512 ms
NOBODY = "Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273"


def failure(name, address):
    return f"Ping Error {name}({address}) No Reply or Packet Lost."


def settings(hosts, parents, recipients):
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=100\n"
            "MetricsFile=korvane.prom\n"
            "[MessageTo]\n" + "".join(f"r{i}={who}\n" for i, who in enumerate(recipients)) +
            "[Hosts]\n" + "".join(f"{name}={address}\n" for name, address in hosts) +
            "[Parents]\n" + "".join(f"{child}={parent}\n" for child, parent in parents))


def gauges(path, name):
    """The samples of one gauge in the metrics file, by host label."""
    text = path.read_text() if path.exists() else ""
    return {m[1]: int(m[2]) for m in re.finditer(rf'^{name}{{name="(\w+)",host="[^"]*"}} (\d+)$', text, re.M)}


def wait_for_gauges(path, expected, timeout=30):
    deadline = time.monotonic() + timeout
    while not all(gauges(path, name).items() >= want.items() for name, want in expected.items()):
        assert time.monotonic() < deadline, path.read_text() if path.exists() else "no metrics file"
        time.sleep(0.05)


def cycle_texts(svc):
    written = texts(svc.workdir)
    return written[written.index(START) + 1:written.index(TERMINATED)]


def test_an_uplink_and_twenty_hosts_behind_it_silent_send_one_alert():
    with TestNet() as net, Logins("alice") as logins:
        net.silence_peer()
        uplink = ("uplink", net.peer_ip)
        behind = [(f"h{i:02}", f"{net.prefix}.{9 + i}") for i in range(1, 21)]
        lone = ("lone", f"{net.prefix}.40")
        # Ten of them stand before the uplink: their decisions wait for its turn.
        hosts = behind[:10] + [uplink] + behind[10:] + [lone]
        parents = [(name, "UPLINK") for name, _ in behind]
        cut = [f"Ping Unreachable {n}({a}) behind uplink({net.peer_ip})." for n, a in behind]
        silent = ([failure(*h) for h in behind[:10]] + [failure(*uplink)] + cut[:10] + [NOBODY] +
                  [line for h, c in zip(behind[10:], cut[10:]) for line in (failure(*h), c)] +
                  [failure(*lone), NOBODY])
        answered = ([failure(*h) for h in behind[:10]] + [NOBODY] * 10 +
                    [line for h in behind[10:] for line in (failure(*h), NOBODY)] + [failure(*lone), NOBODY])

        with KorvaneService(settings(hosts, parents, ("alice", "nobody")), netns=net.monitor,
                            setup=logins.setup()) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(failure(*lone)) >= 2, what="two silent cycles")
            # Cut off: down and unreachable; the uplink and the lone host: down only.
            metrics = svc.workdir / "korvane.prom"
            wait_for_gauges(metrics, {"korvane_host_up": {"h01": 0, "h20": 0, "uplink": 0, "lone": 0},
                                      "korvane_host_unreachable": {"h01": 1, "h20": 1, "uplink": 0, "lone": 0}})
            check = subprocess.run(["promtool", "check", "metrics"], input=metrics.read_bytes(),
                                   capture_output=True, timeout=60)
            assert check.returncode == 0, check
            net.sysctl(net.peer, "net.ipv4.icmp_echo_ignore_all", "0")
            logins["alice"].wait_for(f"Ping Error h20({net.prefix}.29)\r\n".encode())
            # That cycle goes on to its end: the lone host's failure and alert.
            n = texts(svc.workdir).count(failure(*lone))

            def lone_alerted(t):
                at = [i for i, text in enumerate(t) if text == failure(*lone)]
                return len(at) > n and len(t) > at[n] + 1
            wait_for(svc.workdir, lone_alerted, what="the first cycle with the uplink answering")
            wait_for_gauges(metrics, {"korvane_host_up": {"uplink": 1, "h01": 0},
                                      "korvane_host_unreachable": {"h01": 0, "h20": 0}})
            assert svc.stop() == 0
            written = cycle_texts(svc)
        shown = logins["alice"].drain().decode()

    # Each whole cycle is one of the two; the stop may cut the last one short.
    kinds = []
    while written:
        for kind, cycle in (("silent", silent), ("answered", answered)):
            if written[:len(cycle)] == cycle:
                kinds.append(kind)
                written = written[len(cycle):]
                break
        else:
            assert silent[:len(written)] == written or answered[:len(written)] == written, written
            break
    assert kinds[:2] == ["silent", "silent"] and "answered" in kinds, kinds

    # On the terminal: the uplink and the lone host while the uplink is down;
    # then every host still silent behind it.
    alerts = re.findall(r"\r\n(Ping Error \w+)\(", shown)
    first_answered = kinds.index("answered")
    assert alerts[:2 * first_answered] == ["Ping Error uplink", "Ping Error lone"] * first_answered, alerts
    assert alerts[2 * first_answered:2 * first_answered + 21] == \
        [f"Ping Error {name}" for name, _ in behind] + ["Ping Error lone"], alerts


def test_relations_that_cannot_be_kept_and_a_cycle_that_ends_before_the_parent():
    with TestNet() as net:
        net.route("unreachable", "10.213.9.0/24")
        web = ("web", net.absent_ip)
        hosts = [web, ("gw", "10.213.9.1")]
        parents = [("web", "gw"), ("gw", "Web"), ("ghost", "gw")]
        with KorvaneService(settings(hosts, parents, ("nobody",)), netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 2, what="two cycles")
            assert svc.stop() == 0
            written = cycle_texts(svc)
            events = [e.message for e in svc.events() if e.message.startswith("Parents ")]

    # A loop (the earlier line wins) and a label that names no host.
    assert events == ["Parents gw=Web: gw would be its own ancestor; the relation is ignored.",
                      "Parents ghost=gw: ghost names no host; the relation is ignored."], events
    # gw's send fails, so the cycle ends before gw's verdict: nothing shows
    # gw down, and web alerts after the cycle's error line.
    cycle = [failure(*web), "Socket Error # 10065", "No route to host.", NOBODY]
    assert written[:8] == cycle * 2, written
