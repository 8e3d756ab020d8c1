# SPDX-License-Identifier: MIT
"""Link quality through the real program file: PingCount echoes per host
behind a responder of the test's own that adds a known delay and drops a
known share of the requests, the summary line and the metrics they give,
and the Change-mode alerts of a host that goes healthy -> degraded ->
silent -> healthy, held back by DownAfter/UpAfter, on a real terminal."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet
from terminals import Logins
from test_metrics import host, wait_for_metrics

HERE = Path(__file__).resolve().parent
FAST = 87903664  # minutes x 60000 wraps to 512 ms
NOBODY = "Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273"
MS = r"(\d+\.\d{3})"
SUMMARY = re.compile(rf"\Agw\((?P<host>[\d.]+)\): (?P<sent>\d+) sent, (?P<received>\d+) received, (?P<loss>\d+)% loss"
                     rf"(?:, rtt min/avg/median/max/mdev = {MS}/{MS}/{MS}/{MS}/{MS} ms, jitter {MS} ms)?\Z")
# A busy machine (or a sanitizer) delays the responder's sleep and the
# receiving thread that stamps each reply, both competing for the same
# cores: the times stay above the added delay, but how far above and their
# spread say more about the machine than about the service. The bounds only
# catch a delay or spread that is not the responder's at all.
SPREAD_MS = 40
REPLY = re.compile(r"\Agw\([\d.]+\): bytes=72 time[=<]\d+ ms TTL=\d+ icmp_seq=\d+\Z")


def responder(net, *args):
    process = net.run_in_peer([sys.executable, str(HERE / "icmp_responder.py"), "1", *args],
                              stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "ready"
    return process


def summaries(written):
    return [m for m in map(SUMMARY.match, written) if m]


@pytest.mark.parametrize("cycle", ["", "Parallel=8\n"], ids=["sequential", "concurrent"])
def test_summary_line_and_metrics_show_the_delay_and_the_loss(tmp_path, cycle):
    with TestNet() as net:
        net.silence_peer()
        peer = net.peer_ip
        # 20 ms late; the 4th of every 4 requests dropped: 2 of each cycle's 8.
        responder(net, "--delay", "20", "--drop", "0001")
        metrics = tmp_path / "korvane.prom"
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=300\nLogDetail=True\n"
                    f"PingCount=8\nPingSpacing=40\nDegradedLoss=25\nMetricsFile={metrics}\n"
                    f"PingRetryTimes=5\n{cycle}[Hosts]\ngw={peer}\n")
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: len(summaries(t)) >= 2, what="two summary lines")
            labels = host("gw", peer)
            shown = wait_for_metrics(metrics, lambda s: s.get(("korvane_echo_requests_total", labels), 0) >= 16)
            assert svc.stop() == 0
            written = texts(svc.workdir)

    cycles = written[written.index(START) + 1:written.index(TERMINATED)]
    first = [m.string for m in summaries(cycles)][0]
    # Six reply lines, no failure line of its own for either lost echo, then the summary.
    assert all(REPLY.match(line) for line in cycles[:6]), cycles
    assert cycles[6] == first, cycles
    m = SUMMARY.match(first)
    assert (m["host"], m["sent"], m["received"], m["loss"]) == (peer, "8", "6", "25"), first
    low, avg, median, high, mdev, jitter = (float(x) for x in m.groups()[4:])
    assert 20 <= low <= median <= high < 20 + 4 * SPREAD_MS and 20 <= avg < 20 + 2 * SPREAD_MS, first
    assert mdev < SPREAD_MS and jitter < SPREAD_MS, first

    requests = shown[("korvane_echo_requests_total", labels)]
    assert requests % 8 == 0
    answered = shown[("korvane_echo_rtt_seconds_count", labels)]
    assert answered == requests * 6 / 8
    assert shown[("korvane_echo_rtt_seconds_bucket", labels + (("le", "+Inf"),))] == answered
    # 20 ms and more: nothing in the buckets up to 12.8 ms, everything by 204.8 ms.
    assert shown[("korvane_echo_rtt_seconds_bucket", labels + (("le", "0.0128"),))] == 0
    assert shown[("korvane_echo_rtt_seconds_bucket", labels + (("le", "0.2048"),))] == answered
    assert shown[("korvane_host_loss_ratio", labels)] == 0.25
    assert shown[("korvane_host_degraded", labels)] == 1
    assert 0.02 <= shown[("korvane_host_rtt_seconds", labels + (("stat", "median"),))] < (20 + 2 * SPREAD_MS) / 1000


def test_change_mode_alerts_once_per_confirmed_change(tmp_path):
    with TestNet() as net, Logins("alice") as logins:
        net.silence_peer()
        peer = net.peer_ip
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nAlertMode=Change\n"
                    f"PingCount=3\nPingSpacing=50\nDownAfter=2\nUpAfter=2\n"
                    f"[MessageTo]\nr0=alice\nr1=nobody\n[Hosts]\ngw={peer}\n"
                    f"[Thresholds]\ngw=30,\n")
        def cycles_of(written, kind):
            return sum(1 for m in summaries(written) if kind(m))

        with KorvaneService(settings, netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            current = responder(net)
            wait_for(svc.workdir, lambda t: cycles_of(t, lambda m: m["received"] == "3") >= 3, what="healthy")
            current.kill(), current.wait()
            current = responder(net, "--delay", "60")
            logins["alice"].wait_for(f"gw({peer}) degraded: 0% loss, rtt ".encode())
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 1, what="the degraded alert's failed send")
            current.kill(), current.wait()
            logins["alice"].wait_for(f"Ping Error gw({peer})\r\n".encode())
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 2, what="the silent alert's failed send")
            current = responder(net)
            logins["alice"].wait_for(f"Ping Recovered gw({peer})\r\n".encode())
            wait_for(svc.workdir, lambda t: t.count(NOBODY) >= 3, what="the recovery's failed send")
            shown = logins["alice"].drain(wait=1.5)
            assert svc.stop() == 0
            written = texts(svc.workdir)

    # Three alerts: degraded, silent, recovered; never a "within thresholds"
    # (the degraded host fell silent) and nothing before a change was confirmed.
    assert shown.count(b"\r\nMessage from Korvane@") == 3, shown
    assert b"within thresholds" not in shown
    cycles = written[written.index(START) + 1:written.index(TERMINATED)]
    verdicts = []
    for line in cycles:
        m = SUMMARY.match(line)
        if line == NOBODY:
            verdicts.append("!")
        elif m:
            verdicts.append("s" if m["received"] == "0" else "d" if float(m.groups()[5]) >= 30 else "h")
    # Each alert follows the second cycle in a row of the kind it reports.
    alerts = [i for i, v in enumerate(verdicts) if v == "!"]
    assert [verdicts[i - 2:i] for i in alerts] == [["d", "d"], ["s", "s"], ["h", "h"]], verdicts
