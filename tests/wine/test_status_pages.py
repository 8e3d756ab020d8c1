# SPDX-License-Identifier: MIT
"""The status pages (HttpListen) and the history (HistoryFile) of the
Windows program file, run as a service under Wine: what each kind of request
gets (/metrics checked by promtool on this side), and the history kept
across a restart of the service. HTTP goes to loopback only, on a port the
test picks. Interval=87903664 wraps to a 512 ms timer."""
import json
import sqlite3
import subprocess

import pytest

from status_http import free_port, request, wait_json
from wine_harness import DRIVE_C, RUNNING, STOPPED, ServiceInstall, svcctl, wait_state, wine, windows_path

SCRIPT = "<script>x</script>"
SETTINGS = """[Default]
LogFilePath={logs}
Interval=87903664
PingTimeout=500
HttpListen=127.0.0.1:{port}
HistoryFile={history}
[Hosts]
lo=127.0.0.1
<script>x</script>=127.0.0.2
"""

# (path, status, content type begins, body contains, body lacks)
CASES = [
    ("/", 200, "text/html; charset=utf-8", b"&lt;script&gt;x&lt;/script&gt;", b"<script>"),
    ("/host/lo", 200, "text/html", b"<svg", None),
    ("/host/%3Cscript%3Ex%3C%2Fscript%3E", 200, "text/html", b"&lt;script&gt;x&lt;/script&gt;", b"<script>"),
    ("/host/nobody", 404, "text/plain", None, None),
    ("/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", b"korvane_cycles_total", None),
    ("/api/v1/hosts", 200, "application/json", b"\\u003cscript\\u003ex", b"<script>"),
    ("/api/v1/hosts/lo", 200, "application/json", b'"label":"lo"', None),
    ("/C:/windows/win.ini", 404, "text/plain", None, None),
]


@pytest.fixture
def service():
    port = free_port()
    install = ServiceInstall("korvane-status", SETTINGS)
    history = install.dir / "history.db"
    install.settings = install.settings.replace("{port}", str(port)).replace("{history}", windows_path(history))
    # A service runs in the Windows directory, where it finds its settings.
    install.write_settings(DRIVE_C / "windows")
    install.install()
    yield install, port, history
    install.remove()
    (DRIVE_C / "windows" / "Korvane.ini").unlink(missing_ok=True)


def start():
    started = wine("sc", "start", "Korvane")
    assert started.returncode == 0, started.stdout + started.stderr
    wait_state(RUNNING)


def stop():
    svcctl("stop")
    assert wait_state(STOPPED, timeout=30)["EXIT"] == 0


def test_pages_metrics_json_and_history_across_a_restart(service):
    install, port, history = service
    start()
    before = wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 3, timeout=60)
    assert [host["label"] for host in before["hosts"]] == ["lo", SCRIPT]
    wait_json(port, "/api/v1/hosts/lo", lambda d: d["uptime"]["24h"] == 1 and len(d["recent"]) >= 3, timeout=60)

    for path, status, content_type, contains, lacks in CASES:
        got, headers, body = request(port, path)
        assert got == status, (path, got, body[:200])
        assert headers["content-type"].startswith(content_type), (path, headers)
        assert headers["x-content-type-options"] == "nosniff"
        assert headers["content-security-policy"].startswith("default-src 'none'")
        if contains:
            assert contains in body, (path, body[:500])
        if lacks:
            assert lacks not in body, path
    assert request(port, "/", method="POST")[0] == 405
    json.loads(request(port, "/api/v1/hosts/%3Cscript%3Ex%3C%2Fscript%3E")[2])

    metrics = request(port, "/metrics")[2]
    check = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert b'korvane_host_up{name="lo",host="127.0.0.1"}' in metrics
    stop()

    # The file is an ordinary SQLite database, readable on this side.
    with sqlite3.connect(history) as db:
        assert db.execute("PRAGMA user_version").fetchone()[0] == 2
        assert db.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
        # A row per host and turn.
        cycles = db.execute("SELECT min(n) FROM (SELECT count(*) AS n FROM cycle GROUP BY host)").fetchone()[0]
    assert cycles >= before["cycles"]

    start()
    # The first answer of the new run already knows the old turns; the
    # first cycle's page shows them among its recent ones.
    after = wait_json(port, "/api/v1/hosts/lo", lambda d: True, timeout=60)
    assert after["uptime"]["24h"] == 1 and after["uptime"]["30d"] == 1
    listed = wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1, timeout=60)
    assert len(listed["hosts"][0]["recent"]) >= cycles
    stop()
    with sqlite3.connect(history) as db:
        assert db.execute("SELECT min(n) FROM (SELECT count(*) AS n FROM cycle GROUP BY host)").fetchone()[0] > cycles
    log = install.log_text()
    assert "not available in this build" not in log
