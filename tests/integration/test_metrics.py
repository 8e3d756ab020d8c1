# SPDX-License-Identifier: MIT
"""The metrics file for Prometheus, through the real program file as a
service: its text after real cycles (checked by promtool), its replacement
failing without harm to monitoring, and the whole road to a real Prometheus
server through node_exporter's textfile collector.

Test hosts live in network namespaces that each test makes (netns.TestNet);
Prometheus and node_exporter listen on loopback ports the test picks.
Interval=87903664 wraps to a 512 ms timer."""
import json
import os
import re
import socket
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

from korvane_harness import TIMEOUT, KorvaneService
from korvane_log import START, texts, wait_for
from netns import TestNet

FAST = 87903664  # minutes x 60000 wraps to 512 ms
NAME = "korvane.prom"
SAMPLE = re.compile(r'\A([a-z_]+)(?:\{(.*)\})? (\S+)\Z')
LABEL = re.compile(r'([a-z_]+)="((?:[^"\\]|\\.)*)",?')


def ini(hosts, metrics_file, *, timeout=200):
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout={timeout}\nLogDetail=True\n"
            f"MetricsFile={metrics_file}\n[Hosts]\n{host_lines}")


def samples(text):
    """{(metric name, (label pairs...)): value} of an exposition text."""
    result = {}
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        assert m, line
        labels = tuple(LABEL.findall(m.group(2) or ""))
        result[(m.group(1), labels)] = float(m.group(3))
    return result


def host(name, address):
    return (("name", name), ("host", address))


def wait_for_metrics(path, predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        if path.exists():
            current = samples(path.read_text())
            if predicate(current):
                return current
        assert time.monotonic() < deadline, f"metrics: {path.read_text() if path.exists() else 'no file'}"
        time.sleep(0.05)


def test_file_after_two_cycles_with_a_silent_and_an_unresolvable_host():
    with TestNet() as net:
        net.silence_peer()
        hosts = [("lo", "127.0.0.1"), ("silent", net.peer_ip), ("bad", "no-such-host.invalid"),
                 ("after", "127.0.0.2")]
        with KorvaneService(ini(hosts, f"  .//{NAME} "), netns=net.monitor) as svc:
            svc.wait_running()
            path = svc.workdir / NAME
            got = wait_for_metrics(path, lambda s: s.get(("korvane_cycles_total", ())) >= 2)
            check = subprocess.run(["promtool", "check", "metrics"], input=path.read_bytes(),
                                   capture_output=True, timeout=60)
            assert check.returncode == 0, check
            mode = path.stat().st_mode & 0o777
            names = sorted(p.name for p in svc.workdir.iterdir() if not p.name.endswith(".LOG"))
            assert svc.stop() == 0
            # The stop leaves the file as the last cycle wrote it.
            assert samples(path.read_text())[("korvane_cycles_total", ())] >= 2
            log = texts(svc.workdir)

    assert got[("korvane_host_up", host("lo", "127.0.0.1"))] == 1
    assert got[("korvane_host_up", host("silent", net.peer_ip))] == 0
    reached = {labels for name, labels in got if name == "korvane_host_up"}
    assert reached == {host("lo", "127.0.0.1"), host("silent", net.peer_ip)}
    assert got[("korvane_last_cycle_hosts_reached", ())] == 2
    assert got[("korvane_cycle_errors_total", ())] >= 2
    assert got[("korvane_hosts", ())] == 4
    assert got[("korvane_build_info", (("version", "1.0.1.0"),))] == 1
    unanswered = got[("korvane_host_exchanges_total", host("silent", net.peer_ip) + (("result", "unanswered"),))]
    assert unanswered >= 2
    for name in ("korvane_host_rtt_seconds", "korvane_host_last_turn_timestamp_seconds"):
        assert {labels for n, labels in got if n == name} >= {host("lo", "127.0.0.1")}
    assert abs(got[("korvane_last_cycle_end_timestamp_seconds", ())] - time.time()) < 600
    assert 0 <= got[("korvane_last_cycle_duration_seconds", ())] < 60
    # Created for its owner and group only; nothing but the file remains.
    assert mode == 0o640 & ~current_umask()
    assert names == ["Korvane.ini", NAME]
    # The setting is not in the banner.
    assert not any("etric" in line for line in log[:log.index(START)])


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_a_file_that_cannot_be_written_is_one_event_per_cycle_and_monitoring_goes_on():
    with KorvaneService(ini([("lo", "127.0.0.1")], "missing/korvane.prom")) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: sum(1 for x in t if x.startswith("lo(")) >= 3)
        assert svc.stop() == 0
        events = svc.events()
        replies = sum(1 for x in texts(svc.workdir) if x.startswith("lo("))
    expected = "Cannot write the metrics file missing/korvane.prom: No such file or directory"
    assert {(e.tag, e.message, e.severity) for e in events} == {("Korvane", expected, 3)}
    # One at the start, then one for each cycle that ran to its end: every
    # reply but perhaps one the stop cut short.
    assert len(events) - 1 in (replies, replies - 1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_http(url, deadline):
    while True:
        try:
            with urllib.request.urlopen(url, timeout=2) as response:
                return response.read()
        except OSError:
            assert time.monotonic() < deadline, f"nothing answers at {url}"
            time.sleep(0.2)


class Daemon:
    """A program started now and ended when the block ends."""

    def __init__(self, argv, log):
        self.log = log
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.mark.heavy
def test_prometheus_sees_the_silent_host_down_through_node_exporter(tmp_path):
    textfiles = tmp_path / "textfile"
    textfiles.mkdir()
    exporter_port, prometheus_port = free_port(), free_port()
    config = tmp_path / "prometheus.yml"
    config.write_text("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      "scrape_configs:\n  - job_name: korvane\n    static_configs:\n"
                      f"      - targets: ['127.0.0.1:{exporter_port}']\n")
    query = "http://127.0.0.1:%d/api/v1/query?%s" % (
        prometheus_port, urllib.parse.urlencode({"query": "korvane_host_up == 0"}))
    deadline = time.monotonic() + 90
    with TestNet() as net, open(tmp_path / "daemons.log", "wb") as log:
        net.silence_peer()
        hosts = [("lo", "127.0.0.1"), ("silent", net.peer_ip)]
        with KorvaneService(ini(hosts, textfiles / NAME), netns=net.monitor) as svc, \
                Daemon(["prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                        f"--collector.textfile.directory={textfiles}",
                        f"--web.listen-address=127.0.0.1:{exporter_port}"], log), \
                Daemon(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'tsdb'}",
                        f"--web.listen-address=127.0.0.1:{prometheus_port}"], log):
            svc.wait_running()
            while True:
                answer = json.loads(wait_http(query, deadline))
                assert answer["status"] == "success", answer
                down = [r["metric"] for r in answer["data"]["result"]]
                if down:
                    break
                assert time.monotonic() < deadline, (tmp_path / "daemons.log").read_text(errors="replace")
                time.sleep(0.5)
            assert svc.stop() == 0
    assert [(m["name"], m["host"], m["job"]) for m in down] == [("silent", net.peer_ip, "korvane")]
