# SPDX-License-Identifier: MIT
"""The status pages (HttpListen) and the history (HistoryFile) through the
real program file as a service: what each kind of request gets, slow and
idle clients that must not crowd out a normal one, requests that name
another server or frame themselves ambiguously, a head that never ends, a
port that is taken, the service manager's socket, uptime that survives a
restart, and a history file that is damaged or cannot be written.

HTTP goes to loopback only, on ports the tests pick. Interval=87903664
wraps to a 512 ms timer."""
import gzip
import json
import os
import socket
import sqlite3
import time

import pytest

from korvane_harness import KorvaneService
from status_http import free_port, request, wait_json

FAST = 87903664
SCRIPT = "<script>x</script>"
CSP = "default-src 'none'"


def ini(port, hosts, history="history.db", extra=""):
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    listen = f"HttpListen=127.0.0.1:{port}\n" if port else ""
    kept = f"HistoryFile={history}\n" if history else ""
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\n{listen}{kept}{extra}"
            f"[Hosts]\n{host_lines}")


def request_cycles(port):
    return json.loads(request(port, "/api/v1/hosts")[2])["cycles"]


HOSTS = [("lo", "127.0.0.1"), (SCRIPT, "127.0.0.2")]

# (method, path, status, content type begins, body contains, body lacks)
CASES = [
    ("GET", "/", 200, "text/html; charset=utf-8", b"&lt;script&gt;x&lt;/script&gt;", b"<script>"),
    ("HEAD", "/", 200, "text/html; charset=utf-8", None, None),
    ("GET", "/?page=99", 200, "text/html", b'id="hosts-table"', None),
    ("GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", b"korvane_cycles_total", None),
    ("GET", "/api/v1/hosts", 200, "application/json", b"\\u003cscript\\u003ex", b"<script>"),
    ("GET", "/api/v1/hosts/lo", 200, "application/json", b'"label":"lo"', None),
    ("GET", "/host/lo", 200, "text/html", b"<svg", None),
    ("GET", "/host/%3Cscript%3Ex%3C%2Fscript%3E", 200, "text/html", b"&lt;script&gt;x&lt;/script&gt;", b"<script>"),
    ("GET", "/host/nobody", 404, "text/plain", None, None),
    ("GET", "/api/v1/hosts/nobody", 404, "text/plain", None, None),
    ("GET", "/nothing", 404, "text/plain", None, None),
    ("GET", "/../../etc/passwd", 404, "text/plain", None, b"root:"),
    ("GET", "/Korvane.ini", 404, "text/plain", None, b"[Default]"),
    ("POST", "/", 405, "text/plain", None, None),
    ("PUT", "/metrics", 405, "text/plain", None, None),
    ("DELETE", "/host/lo", 405, "text/plain", None, None),
    ("OPTIONS", "/", 405, "text/plain", None, None),
]


def test_requests_slow_clients_and_escaping():
    port = free_port()
    with KorvaneService(ini(port, HOSTS)) as svc:
        svc.wait_running()
        wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 2)
        failures = []
        for method, path, status, ctype, contains, lacks in CASES:
            got, headers, body = request(port, path, method=method)
            problems = []
            if got != status:
                problems.append(f"status {got}")
            if not headers.get("content-type", "").startswith(ctype):
                problems.append(f"type {headers.get('content-type')}")
            if not headers.get("content-security-policy", "").startswith(CSP):
                problems.append("no policy")
            if headers.get("x-content-type-options") != "nosniff":
                problems.append("no nosniff")
            if method == "HEAD" and body:
                problems.append("HEAD has a body")
            if status == 405 and headers.get("allow") != "GET, HEAD":
                problems.append(f"allow {headers.get('allow')}")
            if contains and contains not in body:
                problems.append(f"lacks {contains!r}")
            if lacks and lacks in body:
                problems.append(f"has {lacks!r}")
            if problems:
                failures.append((method, path, problems))
        assert not failures
        json.loads(request(port, "/api/v1/hosts")[2])
        json.loads(request(port, "/api/v1/hosts/%3Cscript%3Ex%3C%2Fscript%3E")[2])

        # A request whose headers outgrow a connection's room is refused.
        got, _, _ = request(port, "/", headers={f"X-Filler-{i}": "y" * 100 for i in range(300)})
        assert got in (413, 431)

        # 500 clients that connect and stay silent or trickle a request
        # byte by byte leave room for a normal request, served long before
        # they would be dropped as idle (10 s). The bound is generous: how
        # fast an answer comes is the CPU a busy machine leaves.
        cycles = request_cycles(port)
        idle = []
        try:
            for i in range(500):
                s = socket.create_connection(("127.0.0.1", port))
                if i % 2:
                    s.send(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                idle.append(s)
            for s in idle[1::2]:
                s.send(b"a")
            start = time.monotonic()
            got, _, body = request(port, "/", timeout=5)
            spent = time.monotonic() - start
            assert got == 200 and b"</html>" in body
            assert spent < 4.0, spent
        finally:
            for s in idle:
                s.close()
        # Monitoring went on all the while.
        wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] > cycles)
        assert svc.stop() == 0


VIEW_HOSTS = [("gone-10", "127.0.0.4"), ("gone-2", "127.0.0.5"), ("Dead", "127.0.0.6")]
ROW = 'href="/host/{}"'.format

# (path, what the body holds in this order, what it lacks)
VIEWS = [
    # Problems first, then the labels in natural order; times in the
    # service's own zone; the list reloads itself, with no script.
    ("/", [b'http-equiv="refresh"', ROW("Dead"), ROW("gone-2"), ROW("gone-10")], [b"<script", b"UTC"]),
    ("/", [b"JST"], []),
    ("/problems", [ROW("Dead")], [ROW("gone-2"), ROW("gone-10")]),
    ("/?q=GONE", [ROW("gone-2"), ROW("gone-10")], [ROW("Dead")]),
    ("/?q=127.0.0.6", [ROW("Dead")], [ROW("gone-2"), ROW("gone-10")]),
    ("/problems?q=gone", [b'id="none-shown"'], [b'href="/host/']),
    ("/?q=%3Cb%3E", [b'value="&lt;b&gt;"'], [b"<b>"]),
    # Labels are found without regard to case, as the settings find them;
    # a host page does not reload under its reader.
    ("/host/dead", [b'id="label">Dead<', b"JST"], [b'http-equiv="refresh"']),
    # Degraded explained: the last cycle's figures and the limit that judged it.
    ("/host/Dead", [b'id="last-cycle">2 sent, 2 received, 0.00 % lost',
                    b'id="limits">average round trip 0.000 ms: reached in the last cycle'], []),
    ("/host/DEAD", [b'id="label">Dead<'], []),
    ("/api/v1/hosts/gONE-2", [b'"label":"gone-2"'], []),
]


def test_views_search_order_and_local_time():
    port = free_port()
    settings = ini(port, VIEW_HOSTS, history=None, extra="PingCount=2\nPingSpacing=20\n") + "[Thresholds]\nDead=0\n"
    with KorvaneService(settings, env={"TZ": "JST-9"}) as svc:
        svc.wait_running()
        wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 2)
        failures = []
        for path, ordered, lacks in VIEWS:
            status, _, body = request(port, path)
            at = [body.find(part.encode() if isinstance(part, str) else part) for part in ordered]
            missing = [part for part in lacks if (part.encode() if isinstance(part, str) else part) in body]
            if status != 200 or -1 in at or at != sorted(at) or missing:
                failures.append((path, status, at, missing))
        assert not failures
        assert svc.stop() == 0


def test_restart_shows_the_last_known_states_and_first_cycle_immediate_pings_at_once(tmp_path):
    port = free_port()
    work = tmp_path / "work"
    settings = ini(port, [("lo", "127.0.0.1"), ("slow", "127.0.0.3")],
                   extra="PingCount=2\nPingSpacing=20\n") + "[Thresholds]\nslow=0\n"
    with KorvaneService(settings, workdir=work) as svc:
        svc.wait_running()
        wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 2)
        assert svc.stop() == 0
    # Five minutes to the first cycle: the page shows the states the
    # history has, each marked with its time, until that cycle ends.
    slow_start = settings.replace(f"Interval={FAST}", "Interval=5")
    with KorvaneService(slow_start, workdir=work) as svc:
        svc.wait_running()
        # The port answers from the start; the hosts come a moment later,
        # when the service begins its work.
        listed = wait_json(port, "/api/v1/hosts", lambda d: len(d["hosts"]) == 2)
        status, _, page = request(port, "/")
        assert svc.stop() == 0
    assert status == 200 and listed["cycles"] == 0
    assert {h["label"]: h["state"] for h in listed["hosts"]} == {"lo": "up", "slow": "degraded"}
    assert all(h["last_turn"] for h in listed["hosts"])
    assert b'<span id="degraded">1</span>' in page and b'id="last-known"' in page
    assert page.count(b'class="last-known"') == 2
    # FirstCycle=Immediate: the first cycle comes at the start.
    immediate = slow_start.replace("[Hosts]", "FirstCycle=Immediate\n[Hosts]")
    with KorvaneService(immediate, workdir=work) as svc:
        svc.wait_running()
        after = wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1, timeout=20)
        _, _, page = request(port, "/")
        assert svc.stop() == 0
    assert after["cycles"] == 1
    assert b'class="last-known"' not in page


def answered(received):
    """Whether `received` holds a whole first answer (head and body)."""
    head, sep, body = received.partition(b"\r\n\r\n")
    if not sep:
        return False
    length = [int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")]
    return len(body) >= (length[0] if length else 0)


def raw_exchange(port, data, until_closed=False, address="127.0.0.1"):
    """What the server sends back for `data` (its first answer at least),
    and whether it closed the connection; with until_closed, waits for the
    close rather than only for the answer."""
    with socket.create_connection((address, port)) as s:
        s.settimeout(10)
        s.sendall(data)
        received = b""
        try:
            while not answered(received) or until_closed:
                chunk = s.recv(65536)
                if not chunk:
                    return received, True
                received += chunk
        except socket.timeout:
            return received, False
        except ConnectionResetError:
            return received, True
        return received, False


def statuses(received):
    return [int(line.split()[1]) for line in received.split(b"\r\n") if line.startswith(b"HTTP/1.")]


# (name, request with {own} for this listener's address:port, first status,
#  whether the connection must be closed after it)
HEAD_CASES = [
    ("own address", "GET /api/v1/hosts HTTP/1.1\r\nHost: {own}\r\n\r\n", 200, False),
    ("address without port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, False),
    ("localhost", "GET / HTTP/1.1\r\nHost: LocalHost:{port}\r\n\r\n", 200, False),
    ("a proxy's name", "GET / HTTP/1.1\r\nHost: status.example.org:443\r\n\r\n", 200, False),
    ("HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, True),
    ("HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400, True),
    ("two Hosts", "GET / HTTP/1.1\r\nHost: {own}\r\nHost: {own}\r\n\r\n", 400, True),
    ("a rebound name", "GET /api/v1/hosts HTTP/1.1\r\nHost: attacker.example:{port}\r\n\r\n", 421, False),
    ("another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421, False),
    ("another address", "GET / HTTP/1.1\r\nHost: 127.0.0.2:{port}\r\n\r\n", 421, False),
    ("a proxy's name in part", "GET / HTTP/1.1\r\nHost: example.org\r\n\r\n", 421, False),
    ("another method, another name", "POST / HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 0\r\n\r\n",
     421, False),
    # Framing a proxy in front might read otherwise: refused and closed, so
    # that nothing after the head is taken for a request of its own.
    ("two lengths", "GET / HTTP/1.1\r\nHost: {own}\r\nContent-Length: 0\r\nContent-Length: 44\r\n\r\n"
     "GET /metrics HTTP/1.1\r\nHost: {own}\r\n\r\n", 400, True),
    ("length and chunks", "GET / HTTP/1.1\r\nHost: {own}\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
     "0\r\n\r\n", 400, True),
    ("space before the colon", "GET / HTTP/1.1\r\nHost: {own}\r\nContent-Length : 5\r\n\r\nhello", 400, True),
    ("the same length twice", "GET / HTTP/1.1\r\nHost: {own}\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n"
     "hello", 200, False),
]


def test_host_names_and_framing():
    """Only a Host that names this listener is answered (a page that a
    browser loaded elsewhere cannot reach it through DNS rebinding), and
    ambiguous framing is refused."""
    port = free_port()
    settings = ini(port, HOSTS, history=None, extra="HttpHosts=status.example.org\n")
    with KorvaneService(settings) as svc:
        svc.wait_running()
        failures = []
        for name, text, status, closed in HEAD_CASES:
            received, was_closed = raw_exchange(port, text.format(own=f"127.0.0.1:{port}", port=port).encode(),
                                                until_closed=closed)
            got = statuses(received)[:1]
            if got != [status] or (closed and not was_closed):
                failures.append((name, got, was_closed))
            if status != 200 and b"hosts" in received:
                failures.append((name, "leaks the host list"))
        assert not failures
        assert svc.stop() == 0

    # An IPv6 listener: its address in brackets, in any spelling.
    port = free_port()
    settings = ini(None, HOSTS, history=None, extra=f"HttpListen=[::1]:{port}\n")
    with KorvaneService(settings) as svc:
        svc.wait_running()
        got = {host: statuses(raw_exchange(port, f"GET / HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(),
                                           address="::1")[0])[:1]
               for host in (f"[::1]:{port}", "[0:0::1]", f"localhost:{port}", f"127.0.0.1:{port}", f"[::2]:{port}",
                            "[::1", f"::1:{port}")}
        assert got == {f"[::1]:{port}": [200], "[0:0::1]": [200], f"localhost:{port}": [200],
                       f"127.0.0.1:{port}": [421], f"[::2]:{port}": [421], "[::1": [421], f"::1:{port}": [421]}
        assert svc.stop() == 0


def test_compressed_shared_answers_and_head_deadline():
    """A client that takes gzip gets the same answer compressed; a client
    that sends its head a line now and then (never idle for long) is cut
    once the head's deadline has passed."""
    port = free_port()
    hosts = [(f"host-{i:03}", "127.0.0.1") for i in range(40)]
    with KorvaneService(ini(port, hosts, history=None)) as svc:
        svc.wait_running()
        wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1)
        for path in ("/metrics", "/", "/api/v1/hosts"):
            status, headers, packed = request(port, path, headers={"Accept-Encoding": "gzip"})
            _, plain_headers, plain = request(port, path)
            assert status == 200 and headers.get("content-encoding") == "gzip", path
            assert "content-encoding" not in plain_headers
            assert headers.get("vary") == "Accept-Encoding"
            assert len(packed) < len(plain) and gzip.decompress(packed).split(b"\n")[:3] == plain.split(b"\n")[:3]
        _, refusing, _ = request(port, "/metrics", headers={"Accept-Encoding": "gzip;q=0, identity"})
        assert "content-encoding" not in refusing

        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
            s.settimeout(0.5)
            closed = False
            started = time.monotonic()
            # Far below the idle time-out between two lines; the head never ends.
            while not closed and time.monotonic() - started < 60:
                try:
                    s.sendall(b"X-Slow: a\r\n")
                    closed = s.recv(4096) == b""
                except socket.timeout:
                    pass
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
            assert closed
        assert svc.stop() == 0


@pytest.mark.parametrize("listen, reason", [
    ("taken", "{listen}: cannot listen there (Address already in use)"),
    ("127.0.0.1:99999", "{listen} is not address:port"),
])
def test_an_address_that_cannot_be_listened_on_fails_the_start(listen, reason):
    with socket.socket() as squatter:
        squatter.bind(("127.0.0.1", 0))
        squatter.listen()
        if listen == "taken":
            listen = f"127.0.0.1:{squatter.getsockname()[1]}"
        settings = ini(None, HOSTS, history=None, extra=f"HttpListen={listen}\n")
        with KorvaneService(settings) as svc:
            stopped = svc.wait_status("SERVICE_STOPPED")
            assert svc.wait_exit() == 1
            assert "SERVICE_RUNNING" not in [r.state for r in svc.reports()]
            text = "Service failed to start: HttpListen=" + reason.format(listen=listen)
            assert [e.message for e in svc.events()] == [text]
            assert stopped.reason == text


def test_the_service_managers_socket_is_taken():
    """The socket a service manager opened on HttpListen's address (the
    test holds it, so the program could not bind there itself) is served,
    no child inherits it, and it still listens after the service stopped."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]
        setup = "export LISTEN_PID=$$ LISTEN_FDS=1 LISTEN_FDNAMES=http"
        with KorvaneService(ini(port, HOSTS, history=None), setup=setup, pass_fds={3: listener.fileno()}) as svc:
            svc.wait_running()
            wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1)
            assert os.readlink(f"/proc/{svc.pid}/fd/3").startswith("socket:")
            flags = [line for line in open(f"/proc/{svc.pid}/fdinfo/3") if line.startswith("flags:")]
            assert int(flags[0].split()[1], 8) & os.O_CLOEXEC
            assert svc.stop() == 0
        # The service manager's copy (here the test's) goes on listening.
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            pass
        listener.settimeout(5)
        listener.accept()[0].close()


def test_restart_keeps_uptime_and_recent_turns(tmp_path):
    port = free_port()
    settings = ini(port, [("lo", "127.0.0.1")])
    work = tmp_path / "work"
    with KorvaneService(settings, workdir=work) as svc:
        svc.wait_running()
        before = wait_json(port, "/api/v1/hosts/lo", lambda d: d["uptime"]["24h"] == 1 and len(d["recent"]) >= 3)
        assert svc.stop() == 0
    with sqlite3.connect(work / "history.db") as db:
        assert db.execute("PRAGMA user_version").fetchone()[0] == 2
        assert db.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
        cycles = db.execute("SELECT count(*) FROM cycle").fetchone()[0]
    assert cycles >= len(before["recent"])
    with KorvaneService(settings, workdir=work) as svc:
        svc.wait_running()
        # The first answer of the new run already knows the old turns.
        after = wait_json(port, "/api/v1/hosts/lo", lambda d: True)
        assert after["uptime"]["24h"] == 1
        assert after["uptime"]["7d"] == 1 and after["uptime"]["30d"] == 1
        listed = wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1)
        assert len(listed["hosts"][0]["recent"]) >= cycles
        assert svc.stop() == 0


def test_damaged_and_unwritable_history_leave_monitoring_alone(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    # A history file of the service's own (its mark, 0x4B6F7276, in the
    # header) whose first page is garbage past the header.
    with sqlite3.connect(work / "history.db") as db:
        db.execute("PRAGMA application_id=1265594998")
        db.execute("CREATE TABLE t(x)")
    db.close()
    with open(work / "history.db", "r+b") as f:
        f.seek(100)
        f.write(b"This is not a database. " * 16)
    damaged = (work / "history.db").read_bytes()
    settings = ini(None, [("lo", "127.0.0.1")])
    with KorvaneService(settings, workdir=work) as svc:
        svc.wait_running()
        event = svc.wait_event(lambda e: "is damaged: set aside as" in e.message)
        time.sleep(1.5)
        assert svc.stop() == 0
    aside = [p for p in work.iterdir() if p.name.startswith("history.db.damaged-") and not p.name.endswith(("-wal", "-shm"))]
    assert len(aside) == 1 and aside[0].name in event.message
    assert aside[0].read_bytes() == damaged
    with sqlite3.connect(work / "history.db") as db:
        assert db.execute("SELECT count(*) FROM cycle").fetchone()[0] >= 1

    # A directory that is not there: one line when writing starts failing,
    # one when it works again, and the cycles go on in between.
    port = free_port()
    settings = ini(port, [("lo", "127.0.0.1")], history="later/history.db")
    with KorvaneService(settings, workdir=work) as svc:
        svc.wait_running()
        svc.wait_event(lambda e: "History file" in e.message and "cannot be written" in e.message)
        failing_since = wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1)["cycles"]
        wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= failing_since + 3)
        (work / "later").mkdir()
        svc.wait_event(lambda e: e.message.endswith("is written again."))
        time.sleep(1.0)
        failing = [e for e in svc.events() if "cannot be written" in e.message]
        assert len(failing) == 1, failing
        assert svc.stop() == 0
    with sqlite3.connect(work / "later" / "history.db") as db:
        assert db.execute("SELECT count(*) FROM cycle").fetchone()[0] >= 1


def test_a_series_of_echoes_and_the_degraded_verdict_reach_pages_and_history(tmp_path):
    """PingCount: the turn's echoes as sent, received and sorted round
    trips; a host at its [Thresholds] shows degraded, before the others."""
    port = free_port()
    work = tmp_path / "work"
    settings = ini(port, [("lo", "127.0.0.1"), ("slow", "127.0.0.3")],
                   extra="PingCount=3\nPingSpacing=20\n") + "[Thresholds]\nslow=0\n"
    with KorvaneService(settings, workdir=work) as svc:
        svc.wait_running()
        hosts = wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 2)["hosts"]
        _, _, page = request(port, "/")
        assert svc.stop() == 0
    by_label = {h["label"]: h for h in hosts}
    assert by_label["slow"]["state"] == "degraded" and by_label["lo"]["state"] == "up"
    assert (by_label["slow"]["sent"], by_label["slow"]["received"]) == (3, 3)
    assert {"min", "median", "avg", "max", "mdev", "jitter"} <= set(by_label["slow"]["round_trip_ms"])
    assert b'<span id="degraded">1</span>' in page
    assert page.index(b'href="/host/slow"') < page.index(b'href="/host/lo"')
    with sqlite3.connect(work / "history.db") as db:
        rows = db.execute("SELECT verdict, sent, received, rtts FROM cycle JOIN host ON host.id = cycle.host"
                          " WHERE label = 'slow'").fetchall()
    assert rows and all(r[:3] == (2, 3, 3) for r in rows)
    echoes = [float(x) for x in rows[0][3].split(",")]
    assert len(echoes) == 3 and echoes == sorted(echoes)
