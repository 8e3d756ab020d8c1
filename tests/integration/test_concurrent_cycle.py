# SPDX-License-Identifier: MIT
"""Parallel: the concurrent cycle writes the log that the sequential cycle
writes, line for line, for the same answers from the network. Each case runs
the real program file twice in the same namespaces, once without Parallel and
once with it, and compares what the two runs wrote; only the stamps and the
round-trip times may differ. IPv6 hosts (::1, a name with only an IPv6
address, an address routed into lo, one behind a peer that answers with
ICMPv6 unreachable, one the peer drops, one on an unreachable route) stand
beside IPv4 ones. Interval=87903664 wraps to a 512 ms timer."""
import os
import re
import subprocess
import tempfile
import sys
import time
from pathlib import Path

import pytest

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet

HERE = Path(__file__).resolve().parent
FAST = 87903664
ROUTED = "198.18.0"  # behind the peer, which routes it nowhere
HOLE = "198.19.0"  # a blackhole route on the monitor side
V6_ROUTED = "2001:db8:99"  # behind the peer, which has an unreachable route for it
V6_SILENT = "2001:db8:5"  # routed into lo on the monitor side, which answers with ICMPv6 no route
V6_DROPPED = "2001:db8:55"  # blackholed by the peer: silent
V6_NO_ROUTE = "2001:db8:66"  # an unreachable route on the monitor side
ROUND_TRIP = re.compile(r" time(=|<1)\d+ ms ")


def ini(hosts, *, retry, timeout, extra="", sections=""):
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes={retry}\n"
            f"PingTimeout={timeout}\nLogDetail=True\n{extra}"
            f"[MessageTo]\nr=ghost\n[Hosts]\n{host_lines}{sections}")


def masked(all_texts):
    begin = all_texts.index(START) + 1
    assert all_texts[-1] == TERMINATED and all_texts.count(TERMINATED) == 1
    return [ROUND_TRIP.sub(" time ms ", t) for t in all_texts[begin:-1]]


@pytest.fixture(scope="module")
def net():
    with TestNet() as made:
        made.silence_peer()
        # The peer is a router with no way on for the routed subnet: it
        # answers every request there with a host-unreachable.
        subprocess.run(["ip", "-n", made.peer, "route", "add", "local", f"{ROUTED}.0/24", "dev", "lo"], check=True)
        subprocess.run(["ip", "-n", made.monitor, "route", "add", f"{ROUTED}.0/24", "via", made.peer_ip],
                       check=True)
        router = made.run_in_peer([sys.executable, str(HERE / "icmp_router.py"), f"{ROUTED}."],
                                  stdout=subprocess.PIPE, text=True)
        assert router.stdout.readline().strip() == "ready"
        # A send into a blackhole route fails at once.
        made.route("blackhole", f"{HOLE}.0/24")
        # IPv6 on the veth pair; the peer forwards and has no way on for
        # V6_ROUTED, so it answers with ICMPv6 destination unreachable.
        made.sysctl(made.peer, "net.ipv6.conf.all.forwarding", "1")
        made.sysctl(made.peer, "net.ipv6.icmp.ratelimit", "0")
        for ns, dev, addr in ((made.monitor, made._dev_monitor, "2001:db8:7::1/64"),
                              (made.peer, made._dev_peer, "2001:db8:7::2/64")):
            subprocess.run(["ip", "-n", ns, "addr", "add", addr, "dev", dev, "nodad"], check=True)
        subprocess.run(["ip", "-n", made.peer, "-6", "route", "add", "unreachable", f"{V6_ROUTED}::/48"], check=True)
        subprocess.run(["ip", "-n", made.peer, "-6", "route", "add", "blackhole", f"{V6_DROPPED}::/48"], check=True)
        for route in ([f"{V6_ROUTED}::/48", "via", "2001:db8:7::2"], [f"{V6_DROPPED}::/48", "via", "2001:db8:7::2"],
                      [f"{V6_SILENT}::/48", "dev", "lo"],
                      ["unreachable", f"{V6_NO_ROUTE}::/48"]):
            subprocess.run(["ip", "-n", made.monitor, "-6", "route", "add", *route], check=True)
        yield made


# name, hosts (with the peer's address as "PEER"), tries, time-out, lines of one cycle
# [, further sections [, beginnings of lines the sequential log must hold]]
CASES = [
    ("answering", [("a", "127.0.0.1"), ("b", "127.0.0.2"), ("c", "localhost"), ("d", "127.1.2.3")], 1, 1000, 4),
    ("silent", [("a", "127.0.0.1"), ("mute", "PEER"), ("b", "127.0.0.3"), ("c", "127.0.0.4")], 2, 300, 6),
    ("unreachable by router", [("far", f"{ROUTED}.7"), ("a", "127.0.0.1"), ("farther", f"{ROUTED}.9")], 2, 5000, 7),
    ("unresolvable in the middle",
     [("a", "127.0.0.1"), ("b", "127.0.0.2"), ("c", "no-such-host.invalid"), ("d", "127.0.0.3")], 2, 1000, 4),
    ("names looked up", [("a", "alpha.test"), ("b", "127.0.0.2"), ("c", "gamma.test"), ("d", "localhost")], 2, 1000, 4),
    ("blackholed route", [("a", "127.0.0.1"), ("hole", f"{HOLE}.5"), ("b", "127.0.0.2")], 1, 1000, 3),
    ("ipv6 answering", [("v6", "0:0::1"), ("a", "127.0.0.1"), ("named", "v6only.test"), ("b", "::0.0.0.1")],
     2, 1000, 4, "", ["v6(::1): bytes=92 time ms TTL=", "named(2001:db8:7::2): bytes=92 ", "b(::1): "]),
    ("ipv6 silent and unreachable",
     [("a", "127.0.0.1"), ("lo", f"{V6_SILENT.upper()}::0001"), ("v6", "::1"), ("far", f"{V6_ROUTED}::5"),
      ("b", "127.0.0.2"), ("mute", f"{V6_DROPPED}::7")], 2, 300, 12, "",
     [f"Ping Error lo({V6_SILENT}::1) No Reply", f"Ping Error far({V6_ROUTED}::5) No Reply",
      f"Ping Error mute({V6_DROPPED}::7) No Reply"]),
    ("ipv6 unreachable route", [("v6", "::1"), ("a", "127.0.0.1"), ("nowhere", f"{V6_NO_ROUTE}::1"),
                                ("b", "127.0.0.2")], 1, 1000, 3, "", ["Socket Error # 10065"]),
    ("ipv6 parent", [("web", f"{V6_SILENT}::2"), ("a", "127.0.0.1"), ("up", f"{V6_SILENT}:0::1")], 1, 300, 5,
     "[Parents]\nweb=up\n", [f"Ping Unreachable web({V6_SILENT}::2) behind up({V6_SILENT}::1)."]),
]


# Names that the program's own /etc/hosts gives addresses.
NAMES = "127.0.0.1 localhost\n127.0.0.5 alpha.test\n127.0.0.6 gamma.test\n2001:db8:7::2 v6only.test\n"


def run(net, hosts, retry, timeout, lines_per_cycle, extra="", sections=""):
    with tempfile.NamedTemporaryFile("w", suffix=".hosts") as names:
        names.write(NAMES)
        names.flush()
        os.chmod(names.name, 0o644)
        return _run(net, hosts, retry, timeout, lines_per_cycle, extra, sections,
                    f"mount --bind {names.name} /etc/hosts")


def _run(net, hosts, retry, timeout, lines_per_cycle, extra, sections, setup):
    with KorvaneService(ini(hosts, retry=retry, timeout=timeout, extra=extra, sections=sections),
                        netns=net.monitor, setup=setup) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: START in t and len(t) - t.index(START) > 2 * lines_per_cycle,
                 timeout=60)
        assert svc.stop() == 0
        return masked(texts(svc.workdir))


@pytest.mark.parametrize("name,hosts,retry,timeout,lines_per_cycle,sections,marks",
                         [c + ("", [])[len(c) - 5:] for c in CASES], ids=[c[0] for c in CASES])
def test_concurrent_log_equals_the_sequential_log(net, name, hosts, retry, timeout, lines_per_cycle, sections,
                                                  marks):
    hosts = [(h, net.peer_ip if a == "PEER" else a) for h, a in hosts]
    sequential = run(net, hosts, retry, timeout, lines_per_cycle, sections=sections)
    concurrent = run(net, hosts, retry, timeout, lines_per_cycle, "Parallel=3\n", sections)
    for mark in marks:
        assert any(line.startswith(mark) for line in sequential), (mark, sequential)
    # Each run stopped somewhere in its third cycle or later: both are the
    # same text cut at different points.
    shared = min(len(sequential), len(concurrent))
    assert shared >= 2 * lines_per_cycle
    assert concurrent[:shared] == sequential[:shared]
    assert sequential[0].startswith(hosts[0][0] + "(") or sequential[0].startswith("Ping Error " + hosts[0][0])


def test_a_stop_during_an_unlimited_wait_leaves_the_log_the_sequential_cycle_leaves(net):
    # The concurrent cycle waits on both sockets at once.
    hosts = [("a", "127.0.0.1"), ("v6", "::1"), ("mute6", f"{V6_DROPPED}::1"), ("mute", net.peer_ip),
             ("b", "127.0.0.2")]
    written = []
    for extra in ("", "Parallel=8\nPingRate=1000\n"):
        with KorvaneService(ini(hosts, retry=1, timeout=-2, extra=extra), netns=net.monitor) as svc:
            svc.wait_running()
            # v6 answered: the cycle now waits without limit on mute6 (a
            # busy machine may take its time to get there).
            wait_for(svc.workdir, lambda t: any(x.startswith("a(") for x in t) and any(x.startswith("v6(") for x in t))
            asked = time.monotonic()
            assert svc.stop() == 0
            took = time.monotonic() - asked
            written.append(masked(texts(svc.workdir)))
        assert took < 5, f"the stop took {took:.1f} s"
    assert len(written[0]) == 2 and written[0][0].startswith("a(127.0.0.1): bytes=72 ")
    assert written[0][1].startswith("v6(::1): bytes=92 ")
    assert written[1] == written[0]


def test_ipv6_switched_off_ends_both_cycles_at_that_host():
    with TestNet() as off:
        for interface in ("all", "lo"):
            off.sysctl(off.monitor, f"net.ipv6.conf.{interface}.disable_ipv6", "1")
        hosts = [("a", "127.0.0.1"), ("v6", "::1"), ("b", "127.0.0.2")]
        sequential = run(off, hosts, 1, 1000, 3)
        concurrent = run(off, hosts, 1, 1000, 3, "Parallel=3\n")
    shared = min(len(sequential), len(concurrent))
    assert shared >= 6 and concurrent[:shared] == sequential[:shared]
    assert sequential[1:3] == ["Socket Error # 10049", "Cannot assign requested address."]
