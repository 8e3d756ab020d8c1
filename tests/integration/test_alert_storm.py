# SPDX-License-Identifier: MIT
"""A recovery storm: a few hundred hosts that go down and come back at once,
in Change mode, with an AlertCommand that takes seconds, under a low limit
of open files. Monitoring must not notice: every cycle reaches every host,
the metrics file follows every cycle, at most 8 commands run at once, and
every alert either runs its command or leaves its line in the log.

The hosts are loopback addresses in a network namespace of the test's own,
silent while the namespace ignores echo requests and all back at once when
it answers again."""

import collections
import re

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet
from test_alert_command import Scripts

FAST = 87903664  # minutes x 60000 wraps to 512 ms
HOSTS = 300
# 300 hosts against 200 descriptors: a process, a thread and three
# descriptors per alert would run out long before the storm is over.
FILE_LIMIT = 200
MAX_RUNNING = 8

RECORD = """echo "start $(date +%s%N) $$ $1" >> DIR/record
sleep 2
echo "end $(date +%s%N) $$ $1" >> DIR/record
"""


def host_address(i):
    return f"127.0.{1 + i // 250}.{1 + i % 250}"


def settings(command):
    hosts = "".join(f"h{i}={host_address(i)}\n" for i in range(HOSTS))
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=5\nLogDetail=True\n"
            f"AlertMode=Change\nAlertCommand={command}\nMetricsFile=metrics.prom\n[Hosts]\n{hosts}")


def metric(text, name):
    m = re.search(rf"(?m)^{name} (\S+)$", text)
    return float(m.group(1)) if m else None


def most_at_once(records):
    """The most runs that were going at the same time; a run the stop ended
    has no end."""
    events = []
    for kind, stamp, pid, _ in records:
        events.append((int(stamp), 1 if kind == "start" else -1))
    running = most = 0
    for _, step in sorted(events):
        running += step
        most = max(most, running)
    return most


def test_a_recovery_storm_leaves_monitoring_untouched():
    with Scripts() as s, TestNet() as net:
        command = s.script(RECORD)
        net.sysctl(net.monitor, "net.ipv4.icmp_echo_ignore_all", "1")
        with KorvaneService(settings(command), netns=net.monitor, workdir=s.workdir,
                            setup=f"ulimit -n {FILE_LIMIT}") as svc:
            svc.wait_running()
            metrics = svc.workdir / "metrics.prom"

            def cycles():
                return metric(metrics.read_text(), "korvane_cycles_total") if metrics.exists() else None

            wait_for(svc.workdir, lambda t: (cycles() or 0) >= 2, what="two silent cycles")
            net.sysctl(net.monitor, "net.ipv4.icmp_echo_ignore_all", "0")
            back = cycles()
            wait_for(svc.workdir, lambda t: cycles() >= back + 5, what="five cycles after the recovery")
            assert svc.stop() == 0
            events = svc.events()
        written = texts(svc.workdir)
        record = (s.path / "record").read_text().split("\n")[:-1]
        final = metrics.read_text()

    assert written[-1] == TERMINATED
    cycle_lines = written[written.index(START) + 1:-1]

    # Every line of the cycles is a host's reply, a host's silence, a change
    # of its state or a run's failure: no socket error, no line of anything else.
    host_line = re.compile(r"\A(?:Ping Error )?h(\d+)\(127\.0\.\d+\.\d+\)(?::| No Reply)")
    state_line = re.compile(r"\AState: h\d+\(127\.0\.\d+\.\d+\) (?:down|up)\Z")
    result_line = re.compile(r"\AError AlertCommand\. " + re.escape(str(command)) + r" Result:(\d+)\Z")
    turns = collections.Counter()
    results = collections.Counter()
    for line in cycle_lines:
        if state_line.match(line):
            continue
        m = host_line.match(line)
        if m:
            turns[int(m.group(1))] += 1
            continue
        m = result_line.match(line)
        assert m, line
        results[int(m.group(1))] += 1

    # Every cycle reached every host, in order, the stop cutting the last
    # one short at most; the metrics file shows every completed cycle.
    completed = turns[HOSTS - 1]
    assert completed >= 7
    assert all(turns[i] in (completed, completed + 1) for i in range(HOSTS)), turns
    assert metric(final, "korvane_cycles_total") == completed
    assert metric(final, "korvane_cycle_errors_total") == 0
    assert metric(final, "korvane_last_cycle_hosts_reached") == HOSTS
    assert events == [], [e.message for e in events]

    # 300 falls and 300 recoveries: each ran its command to the end or left
    # its line, queue full (1816) or ended or dropped by the stop (1235).
    runs = [line.split(" ") for line in record]
    started = [r for r in runs if r[0] == "start"]
    ended = [r for r in runs if r[0] == "end"]
    assert set(results) <= {1816, 1235}, results
    assert results[1816] > 0
    # A run that wrote its end line and was ended by the stop before it
    # exited counts twice: the script cannot write its line and exit at once.
    # Only a run still going at the stop can, at most MAX_RUNNING of them.
    accounted = len(ended) + results[1816] + results[1235]
    assert 2 * HOSTS <= accounted <= 2 * HOSTS + MAX_RUNNING
    assert len(started) + results[1816] <= 2 * HOSTS
    assert len(started) - len(ended) <= MAX_RUNNING
    assert 2 <= most_at_once(runs) <= MAX_RUNNING
