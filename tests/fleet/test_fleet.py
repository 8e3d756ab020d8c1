# SPDX-License-Identifier: MIT
"""A fleet end to end: three instances with Shard=1/3, 2/3 and 3/3 over one
list of 30 hosts, real Prometheus evaluating examples/prometheus/'s rules,
real Alertmanager with its example configuration sending to a webhook
receiver of this test.

Hosts: 22 that answer (loopback addresses of the monitor namespace), two
lone silent ones, and a silent uplink with five hosts behind it (addresses
of the test subnet with nothing behind them). Everything runs in the monitor
namespace that the test makes (netns.TestNet): the three instances, each
serving /metrics on a loopback port of its own (HttpListen), Prometheus,
Alertmanager and the receiver; the test reaches them from a thread that has
entered that namespace. The examples' durations are shortened, the rest of
them is used as written. Interval=87903664 wraps to a 512 ms timer."""
# ctest-labels: heavy
import concurrent.futures
import ctypes
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

import yaml

from korvane_harness import KorvaneService
from korvane_log import START, texts
from netns import TestNet

FAST = 87903664
EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "prometheus"
SHARDS = 3
SILENT = ["uplink", "quiet-a", "silent-1"]
BEHIND = [f"b{i}" for i in range(1, 6)]


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) % 2**64
    return h


def shard_of(label):
    """The documented rule: the top's label in lower case, FNV-1a 64 mod N."""
    top = "uplink" if label in BEHIND else label
    return fnv1a64(top.lower().encode()) % SHARDS + 1


def host_list(net):
    hosts = [(f"h{i:02}", f"127.0.0.{10 + i}") for i in range(1, 23)]
    hosts[5:5] = [("uplink", f"{net.prefix}.100")] + [(b, f"{net.prefix}.{100 + i}") for i, b in
                                                      enumerate(BEHIND, 1)]
    hosts += [("quiet-a", f"{net.prefix}.110"), ("silent-1", f"{net.prefix}.111")]
    assert len(hosts) == 30
    return hosts


def ini(hosts, shard, port):
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nShard={shard}/{SHARDS}\n"
            f"HttpListen=127.0.0.1:{port}\n[Hosts]\n" + "".join(f"{n}={a}\n" for n, a in hosts) +
            "[Parents]\n" + "".join(f"{b}=uplink\n" for b in BEHIND))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Inside:
    """A thread inside a network namespace: what it makes (listening sockets,
    connections) belongs to the namespace, wherever it is used later."""

    def __init__(self, netns):
        def enter():
            libc = ctypes.CDLL(None, use_errno=True)
            fd = os.open(f"/var/run/netns/{netns}", os.O_RDONLY)
            try:
                if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
                    raise OSError(ctypes.get_errno(), "setns")
            finally:
                os.close(fd)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=1, initializer=enter)

    def __call__(self, function, *args):
        return self.pool.submit(function, *args).result()

    def close(self):
        self.pool.shutdown()


class Receiver:
    """The webhook receiver: every notification Alertmanager posts, with the
    time it came."""

    def __init__(self):
        self.notifications = []
        self.lock = threading.Lock()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                with receiver.lock:
                    receiver.notifications.append((time.monotonic(), json.loads(body)))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/korvane"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def alerts(self, since=0.0):
        """(status, alertname, name or instance) of each alert of each
        notification since that time."""
        with self.lock:
            return [(n["status"], a["labels"]["alertname"], a["labels"].get("name", a["labels"].get("instance")))
                    for at, n in self.notifications if at >= since for a in n["alerts"]]


class Daemon:
    def __init__(self, argv, log, netns):
        self.process = subprocess.Popen(["ip", "netns", "exec", netns, *argv], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def get_json(url, deadline):
    """Only from inside the namespace."""
    while True:
        try:
            with urllib.request.urlopen(url, timeout=2) as response:
                return json.loads(response.read())
        except OSError:
            assert time.monotonic() < deadline, f"nothing answers at {url}"
            time.sleep(0.2)


def wait_until(what, probe, deadline, log):
    while True:
        result = probe()
        if result:
            return result
        assert time.monotonic() < deadline, f"{what}; daemons: {log.read_text(errors='replace')[-3000:]}"
        time.sleep(0.25)


def configurations(tmp, instance_ports, alertmanager_port, receiver_url):
    """The examples, with this test's addresses and short durations."""
    rules = yaml.safe_load((EXAMPLES / "korvane.rules.yml").read_text())
    for rule in rules["groups"][0]["rules"]:
        if "for" in rule:
            rule["for"] = "2s"
        if "keep_firing_for" in rule:
            rule["keep_firing_for"] = "15s"
    (tmp / "korvane.rules.yml").write_text(yaml.safe_dump(rules))

    prometheus = yaml.safe_load((EXAMPLES / "prometheus.yml").read_text())
    prometheus["global"] = {"scrape_interval": "1s", "evaluation_interval": "1s"}
    prometheus["alerting"]["alertmanagers"][0]["static_configs"][0]["targets"] = [f"127.0.0.1:{alertmanager_port}"]
    job = prometheus["scrape_configs"][0]
    assert job["job_name"] == "korvane"
    job["static_configs"] = [{"targets": [f"127.0.0.1:{port}" for port in instance_ports]}]
    prometheus["scrape_configs"] = [job]
    (tmp / "prometheus.yml").write_text(yaml.safe_dump(prometheus))

    alertmanager = yaml.safe_load((EXAMPLES / "alertmanager.yml").read_text())
    alertmanager["route"].update(group_wait="1s", group_interval="2s")
    for receiver in alertmanager["receivers"]:
        for hook in receiver.get("webhook_configs", []):
            hook["url"] = receiver_url
    (tmp / "alertmanager.yml").write_text(yaml.safe_dump(alertmanager))


def test_three_shards_one_list_one_notification_per_silent_host(tmp_path):
    began = time.monotonic()
    deadline = began + 240
    log_path = tmp_path / "daemons.log"
    daemons = []
    services = []
    with TestNet() as net, open(log_path, "wb") as log:
        inside = Inside(net.monitor)
        receiver = inside(Receiver).__enter__()
        try:
            instance_ports = [inside(free_port) for _ in range(SHARDS)]
            prometheus_port, alertmanager_port = inside(free_port), inside(free_port)
            hosts = host_list(net)
            configurations(tmp_path, instance_ports, alertmanager_port, receiver.url)
            for i, port in enumerate(instance_ports, 1):
                services.append(KorvaneService(ini(hosts, i, port), netns=net.monitor).start())
            daemons.append(Daemon(["prometheus-alertmanager", f"--config.file={tmp_path / 'alertmanager.yml'}",
                                   f"--storage.path={tmp_path / 'am'}", "--cluster.listen-address=",
                                   f"--web.listen-address=127.0.0.1:{alertmanager_port}"], log, net.monitor))
            daemons.append(Daemon(["prometheus", f"--config.file={tmp_path / 'prometheus.yml'}",
                                   f"--storage.tsdb.path={tmp_path / 'tsdb'}",
                                   f"--web.listen-address=127.0.0.1:{prometheus_port}"], log, net.monitor))
            for svc in services:
                svc.wait_running()

            # Every host is watched by exactly one instance: the one the rule names.
            def watchers():
                query = urllib.parse.urlencode({"query": "korvane_host_up"})
                answer = inside(get_json, f"http://127.0.0.1:{prometheus_port}/api/v1/query?{query}", deadline)
                seen = [(r["metric"]["name"], r["metric"]["instance"]) for r in answer["data"]["result"]]
                return seen if len(seen) == 30 else None
            seen = wait_until("30 hosts in Prometheus", watchers, deadline, log_path)
            assert sorted(seen) == sorted((name, f"127.0.0.1:{instance_ports[shard_of(name) - 1]}")
                                          for name, _ in hosts)
            for i, svc in enumerate(services, 1):
                banner = texts(svc.workdir, running=True)
                taken = sum(1 for name, _ in hosts if shard_of(name) == i)
                assert f"Shard:{i}/3 ({taken} of 30 hosts)" in banner[:banner.index(START)]

            # One notification for each silent host, none for the hosts behind
            # the uplink: Alertmanager holds their alerts, inhibited.
            wait_until("the silent hosts' notifications",
                       lambda: {n for _, _, n in receiver.alerts()} >= set(SILENT), deadline, log_path)

            def suppressed():
                alerts = inside(get_json, f"http://127.0.0.1:{alertmanager_port}/api/v2/alerts?" +
                                urllib.parse.urlencode({"filter": 'alertname="KorvaneHostSilent"'}), deadline)
                held = {a["labels"]["name"] for a in alerts if a["status"]["state"] == "suppressed"
                        and a["status"]["inhibitedBy"]}
                return held == set(BEHIND)
            wait_until("the hosts behind the uplink inhibited", suppressed, deadline, log_path)
            time.sleep(6)  # three group intervals: whatever else would be sent, is
            assert sorted(receiver.alerts()) == sorted(("firing", "KorvaneHostSilent", n) for n in SILENT)

            # An instance fails: one notification that it is down, none for its
            # hosts (quiet-a stays silent, but nothing watches it any more).
            victim = shard_of("quiet-a")
            killed_at = time.monotonic()
            os.killpg(services[victim - 1].pid, signal.SIGKILL)
            instance = f"127.0.0.1:{instance_ports[victim - 1]}"
            wait_until("the instance's notification",
                       lambda: receiver.alerts(killed_at), deadline, log_path)
            # Past the held host alerts' keep_firing_for, and three group intervals.
            time.sleep(15 + 6)
            assert receiver.alerts(killed_at) == [("firing", "KorvaneInstanceDown", instance)]
        finally:
            for daemon in reversed(daemons):
                daemon.stop()
            for svc in services:
                svc.close()
            receiver.__exit__()
            inside.close()
    print(f"fleet test: {time.monotonic() - began:.1f} s")
