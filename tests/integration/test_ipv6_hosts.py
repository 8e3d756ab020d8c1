# SPDX-License-Identifier: MIT
"""IPv6 hosts through the real program file, beside an IPv4 one: ::1 and a
name that resolves to an IPv6 address alone (an /etc/hosts of the run's own
mount namespace; not ::1, which glibc's files lookup also answers for IPv4
with 127.0.0.1) answer with reply lines; a silent address of 2001:db8::/32 routed
into lo and an address behind a peer that answers with ICMPv6 destination
unreachable give failure lines and alerts; addresses are shown in their
RFC 5952 form in the log, the alerts and the metrics;
127.0.0.1 is logged as always; the same in the concurrent cycle
(Parallel). Interval=87903664 wraps to a 512 ms timer."""
import re
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import pytest

from korvane_harness import TIMEOUT, KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet

FAST = 87903664
REPLY = re.compile(r"\A(?P<name>[^()]+)\((?P<addr>[\d.:a-f]+)\): bytes=(?P<bytes>\d+) "
                   r"time(=|<1)\d+ ms TTL=(?P<ttl>\d+) icmp_seq=\d+\Z")

# Counts, in the monitor namespace, the destination-unreachable messages
# that quote an echo request to the address given.
UNREACHABLE_COUNTER = textwrap.dedent("""
    import socket, sys
    s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    target = socket.inet_pton(socket.AF_INET6, sys.argv[1])
    print("ready", flush=True)
    s.settimeout(30)
    count = 0
    try:
        while True:
            data = s.recv(2048)
            if data[0] == 1 and data[8 + 24:8 + 40] == target and data[48] == 128:
                count += 1
                print(count, flush=True)
    except (socket.timeout, KeyboardInterrupt, BrokenPipeError):
        pass
""")


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


@pytest.mark.parametrize("cycle", ["", "Parallel=3\n"], ids=["sequential", "concurrent"])
def test_ipv6_hosts_beside_an_ipv4_host(cycle):
    with TestNet() as net, tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        # IPv6 on the veth pair; the peer forwards and has no route onward,
        # so it answers for 2001:db8:99::/48 with destination unreachable.
        net.sysctl(net.peer, "net.ipv6.conf.all.forwarding", "1")
        net.sysctl(net.peer, "net.ipv6.icmp.ratelimit", "0")
        ip("-n", net.monitor, "addr", "add", "2001:db8:7::1/64", "dev", net._dev_monitor, "nodad")
        ip("-n", net.peer, "addr", "add", "2001:db8:7::2/64", "dev", net._dev_peer, "nodad")
        ip("-n", net.peer, "-6", "route", "add", "unreachable", "2001:db8:99::/48")
        ip("-n", net.monitor, "-6", "route", "add", "2001:db8:99::/48", "via", "2001:db8:7::2")
        ip("-n", net.monitor, "-6", "route", "add", "2001:db8:5::/48", "dev", "lo")
        (tmp / "hosts").write_text("127.0.0.1 localhost\n2001:db8:7::2 v6only.test\n")
        record = tmp / "alerts"
        script = tmp / "alert.sh"
        script.write_text(f'#!/bin/sh\necho "$1|$2|$3|$KORVANE_TEXT" >> {record}\n')
        script.chmod(0o755)
        hosts = [("v4", "127.0.0.1"), ("v6", "0:0::1"), ("named", "v6only.test"),
                 ("silent", "2001:DB8:5::0001"), ("cut", "2001:db8:99:0::5")]
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=2\nPingTimeout=400\n"
                    f"LogDetail=True\nAlertCommand={script}\nMetricsFile={tmp / 'metrics.prom'}\n{cycle}[Hosts]\n"
                    + "".join(f"{name}={value}\n" for name, value in hosts))
        counter = net.run_in_monitor([sys.executable, "-c", UNREACHABLE_COUNTER, "2001:db8:99::5"],
                                     stdout=subprocess.PIPE, text=True)
        assert counter.stdout.readline().strip() == "ready"
        with KorvaneService(settings, netns=net.monitor,
                            setup=f"mount --bind {tmp / 'hosts'} /etc/hosts") as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: sum(1 for x in t if x.startswith("Ping Error cut(")) >= 2)
            # The alert programs run beside the cycle: their lines, then the stop.
            deadline = time.monotonic() + TIMEOUT
            while not (record.exists() and all(f"|{name}|" in record.read_text() for name in ("silent", "cut"))):
                assert time.monotonic() < deadline, "no alert for silent and cut"
                time.sleep(0.05)
            assert svc.stop() == 0
            written = texts(svc.workdir)
        counter.terminate()
        unreachables = counter.stdout.read().split()
        alerts = record.read_text().splitlines() if record.exists() else []
        metrics = (tmp / "metrics.prom").read_text()

    assert written[-1] == TERMINATED
    cycle = written[written.index(START) + 1:]
    replies = [REPLY.match(t) for t in cycle[:3]]
    assert all(replies), cycle
    assert [(m["name"], m["addr"], m["bytes"]) for m in replies] == [
        ("v4", "127.0.0.1", "72"), ("v6", "::1", "92"), ("named", "2001:db8:7::2", "92")]
    assert all(int(m["ttl"]) > 0 for m in replies)
    assert cycle[3:7] == [
        "Ping Error silent(2001:db8:5::1) No Reply or Packet Lost.",
        "Ping Error silent(2001:db8:5::1) No Reply or Packet Lost.",
        "Ping Error cut(2001:db8:99::5) No Reply or Packet Lost.",
        "Ping Error cut(2001:db8:99::5) No Reply or Packet Lost.",
    ]
    # Unreachable messages quoting the requests came, and never made the
    # host alive.
    assert len(unreachables) >= 2
    assert "down|silent|2001:db8:5::1|Ping Error silent(2001:db8:5::1)" in alerts
    assert "down|cut|2001:db8:99::5|Ping Error cut(2001:db8:99::5)" in alerts
    for name, host in (("v6", "::1"), ("silent", "2001:db8:5::1"), ("named", "v6only.test")):
        assert f'name="{name}",host="{host}"' in metrics
