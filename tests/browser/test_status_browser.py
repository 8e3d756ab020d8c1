# SPDX-License-Identifier: MIT
"""The status pages as people and Prometheus meet them: a real headless
Chromium (Debian's) loads `/` and a host page (DOM and a screenshot that is
not blank), and a real Prometheus scrapes /metrics straight from the
service. Heavy, so only the Release suite runs them (tests/CMakeLists.txt).

Test hosts: loopback and addresses inside network namespaces the test
makes; the browser runs in the service's namespace."""
# ctest-labels: heavy
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zlib
from html.parser import HTMLParser

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "integration"))

from korvane_harness import KorvaneService  # noqa: E402
from netns import TestNet  # noqa: E402
from status_http import free_port, wait_json  # noqa: E402

FAST = 87903664  # a 512 ms timer
SCRIPT = "<script>x</script>"


def chromium(ns, *args):
    """Runs Debian's headless Chromium once with a fresh profile."""
    profile = tempfile.mkdtemp(prefix="korvane-chromium-")
    try:
        argv = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", f"--user-data-dir={profile}", *args]
        if ns:
            argv = ["ip", "netns", "exec", ns, *argv]
        result = subprocess.run(argv, capture_output=True, timeout=120)
        assert result.returncode == 0, result.stderr.decode(errors="replace")[-2000:]
        return result.stdout.decode()
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class Dom(HTMLParser):
    """The dumped DOM: host rows (class, cells' text), script elements,
    SVG graphs, and the text of elements with an id."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.scripts, self.smoke, self.ids = [], 0, 0, {}
        self._row, self._cell, self._id = None, None, None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "script":
            self.scripts += 1
        if tag == "svg" and attrs.get("class") == "smoke":
            self.smoke += 1
        if tag == "tr" and attrs.get("class"):
            self._row = (attrs["class"], [])
        if tag == "td" and self._row:
            self._cell = ""
        if "id" in attrs:
            self._id = attrs["id"]
            self.ids[self._id] = ""

    def handle_endtag(self, tag):
        if tag == "td" and self._row and self._cell is not None:
            self._row[1].append(self._cell)
            self._cell = None
        if tag == "tr" and self._row:
            self.rows.append(self._row)
            self._row = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        if self._id:
            self.ids[self._id] += data
            self._id = None


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, line = line[0], bytearray(line[1:])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def colours(path):
    _, _, rows = png_pixels(path)
    pixels = [p for row in rows for p in row]
    ink = sum(1 for p in pixels if p != (255, 255, 255)) / len(pixels)
    red = sum(1 for r, g, b in pixels if r > 180 and g < 80 and b < 80)
    green = sum(1 for r, g, b in pixels if g > 120 and r < 90 and b < 110)
    return ink, red, green


def test_chromium_shows_the_hosts_and_a_host_page(tmp_path):
    with TestNet() as net:
        net.silence_peer()
        hosts = [("lo", "127.0.0.1"), ("silent", net.peer_ip), (SCRIPT, "127.0.0.2")]
        host_lines = "".join(f"{n}={v}\n" for n, v in hosts)
        port = free_port(net.monitor)
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\n"
                    f"HttpListen=127.0.0.1:{port}\nHistoryFile=history.db\n[Hosts]\n{host_lines}")
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 4, ns=net.monitor)
            base = f"http://127.0.0.1:{port}"
            dom = Dom(chromium(net.monitor, "--dump-dom", f"{base}/"))
            shot = tmp_path / "index.png"
            chromium(net.monitor, f"--screenshot={shot}", "--window-size=1280,400", f"{base}/")
            quoted = urllib.parse.quote(SCRIPT, safe="")
            host_dom = Dom(chromium(net.monitor, "--dump-dom", f"{base}/host/{quoted}"))
            host_shot = tmp_path / "host.png"
            chromium(net.monitor, f"--screenshot={host_shot}", "--window-size=1000,1100", f"{base}/host/{quoted}")
            assert svc.stop() == 0
    keep = os.environ.get("KORVANE_SCREENSHOTS")
    if keep:
        for p in (shot, host_shot):
            shutil.copy(p, pathlib.Path(keep) / p.name)

    # Silent first, then by label; the label shows as text, nothing runs.
    assert [(cls, cells[0], cells[2]) for cls, cells in dom.rows] == [
        ("silent", "silent", "silent"), ("up", SCRIPT, "up"), ("up", "lo", "up")]
    assert dom.scripts == 0
    assert (dom.ids["hosts"], dom.ids["silent"], dom.ids["degraded"], dom.ids["cutoff"]) == ("3", "1", "0", "0")
    assert host_dom.ids["label"] == SCRIPT and host_dom.ids["state"] == "up"
    assert host_dom.scripts == 0 and host_dom.smoke == 4
    ink, red, green = colours(shot)
    assert ink > 0.01 and red > 50 and green > 50, (ink, red, green)
    ink, red, green = colours(host_shot)
    assert ink > 0.01 and green > 10, (ink, red, green)


def test_prometheus_scrapes_metrics_from_the_service(tmp_path):
    port, prometheus_port = free_port(), free_port()
    config = tmp_path / "prometheus.yml"
    config.write_text("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      "scrape_configs:\n  - job_name: korvane\n    static_configs:\n"
                      f"      - targets: ['127.0.0.1:{port}']\n")
    query = "http://127.0.0.1:%d/api/v1/query?%s" % (
        prometheus_port, urllib.parse.urlencode({"query": "korvane_host_up"}))
    settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nHttpListen=127.0.0.1:{port}\n"
                f"[Hosts]\nlo=127.0.0.1\n{SCRIPT}=127.0.0.2\n")
    deadline = time.monotonic() + 90
    with KorvaneService(settings) as svc, open(tmp_path / "prometheus.log", "wb") as log:
        svc.wait_running()
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'tsdb'}",
             f"--web.listen-address=127.0.0.1:{prometheus_port}"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            while True:
                try:
                    with urllib.request.urlopen(query, timeout=2) as response:
                        answer = json.loads(response.read())
                    found = {(r["metric"]["name"], r["value"][1]) for r in answer["data"]["result"]}
                    if len(found) == 2:
                        break
                except OSError:
                    pass
                assert time.monotonic() < deadline, (tmp_path / "prometheus.log").read_text(errors="replace")
                time.sleep(0.5)
            up_query = "http://127.0.0.1:%d/api/v1/query?%s" % (
                prometheus_port, urllib.parse.urlencode({"query": "up"}))
            with urllib.request.urlopen(up_query, timeout=5) as response:
                up = json.loads(response.read())["data"]["result"]
        finally:
            prometheus.terminate()
            prometheus.wait(timeout=30)
        assert svc.stop() == 0
    assert found == {("lo", "1"), (SCRIPT, "1")}
    assert [r["value"][1] for r in up] == ["1"]
