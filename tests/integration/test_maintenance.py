# SPDX-License-Identifier: MIT
"""[Maintenance] in the real program file as a service: a host behind a
parent in maintenance stays silent for several cycles and nothing reaches the
real terminal for it, while a silent host outside any window alerts at once;
the log, /metrics and the pages say which hosts are in maintenance. A reload
that takes the window away ends it between two cycles, and the silent host
then alerts exactly once (AlertMode=Change). The parent is the peer
namespace, answering; the silent hosts are addresses of the test subnet with
nothing behind them. Interval=87903664 wraps to a 512 ms timer."""

import re
import signal
import sqlite3
import time

from korvane_harness import KorvaneService, run_korvane
from korvane_log import texts, wait_for
from netns import TestNet
from status_http import free_port, request, wait_json
from terminals import Logins

FAST = 87903664
RELOADED = "---------- Settings reloaded."


def settings(net, port, maintenance):
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=100\nAlertMode=Change\n"
            f"MetricsFile=korvane.prom\nHttpListen=127.0.0.1:{port}\nHistoryFile=history.db\n"
            "[MessageTo]\nr=alice\n"
            f"[Hosts]\ngw={net.peer_ip}\napp={net.absent_ip}\nlone={net.prefix}.40\n"
            "[Parents]\napp=gw\n" + maintenance)


def gauges(path, name):
    text = path.read_text() if path.exists() else ""
    return {m[1]: int(m[2]) for m in re.finditer(rf'^{name}{{name="(\w+)",host="[^"]*"}} (\d+)$', text, re.M)}


def wait_page(port, path, text, ns, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        page = request(port, path, ns=ns)[2].decode()
        if text in page or time.monotonic() > deadline:
            return page
        time.sleep(0.1)


def failure(name, address):
    return f"Ping Error {name}({address}) No Reply or Packet Lost."


def test_a_parents_window_keeps_its_silent_child_quiet_until_a_reload_ends_it():
    with TestNet() as net, Logins("alice") as logins:
        port = free_port(net.monitor)
        app = failure("app", net.absent_ip)
        window = "[Maintenance]\ngw=daily 00:00 1d ; 2026-01-01 00:00 1h\n"
        with KorvaneService(settings(net, port, window), netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(app) >= 4, what="four silent cycles of app")
            metrics = svc.workdir / "korvane.prom"
            assert gauges(metrics, "korvane_host_maintenance") == {"gw": 1, "app": 1, "lone": 0}
            hosts = wait_json(port, "/api/v1/hosts", lambda j: j["cycles"] >= 1, ns=net.monitor)["hosts"]
            covered = {h["label"]: h["maintenance"] for h in hosts}
            assert covered["lone"] is None and covered["gw"]["until"] == covered["app"]["until"] > 0, covered
            page = request(port, "/", ns=net.monitor)[2].decode()
            assert page.count("maintenance until ") == 2, page
            # In the list, under the state to the minute, the whole moment in
            # the title; on the host page beside the state, with the zone.
            short = re.findall(r'<small class="maintenance" title="([-0-9: ]+ \S+)">maintenance until ([-0-9: ]+)<', page)
            assert len(short) == 2 and all(whole.startswith(minute) and len(minute) == 16 for whole, minute in short), page
            assert "Uptime leaves out the cycles a host spent in a maintenance window." in page
            # The history's writer keeps up in its own time.
            host_page = wait_page(port, "/host/app", '<table id="maintenance">', net.monitor)
            assert re.search(r'<span class="maintenance">maintenance until [-0-9]+ [0-9:]+ \S+</span>', host_page), host_page
            assert b"korvane_host_maintenance{" in request(port, "/metrics", ns=net.monitor)[2]

            # The window ends with the reload; app alerts once, in the next cycle.
            (svc.workdir / "Korvane.ini").write_text(settings(net, port, ""))
            svc.signal(signal.SIGHUP)
            logins["alice"].wait_for(f"Ping Error app({net.absent_ip})\r\n".encode())
            wait_for(svc.workdir, lambda t: RELOADED in t and t[t.index(RELOADED):].count(app) >= 3,
                     what="three cycles after the reload")
            assert svc.stop() == 0
            written = texts(svc.workdir)
            with sqlite3.connect(svc.workdir / "history.db") as db:
                kept = db.execute("SELECT label, count(*) FROM maintenance JOIN host ON host.id = maintenance.host"
                                  " GROUP BY label ORDER BY label").fetchall()
                marked = db.execute("SELECT count(*) FROM cycle WHERE maintenance = 1").fetchone()[0]
        shown = logins["alice"].drain().decode()

    # The history keeps one window each for gw and app, and their turns in it.
    assert kept == [("app", 1), ("gw", 1)] and marked >= 8, (kept, marked)
    assert re.findall(r"\r\n(Ping Error \w+)\(", shown) == ["Ping Error lone", "Ping Error app"], shown
    at = written.index(RELOADED)
    begun = [t for t in written[:at] if t.startswith("Maintenance of ")]
    assert [re.sub(r"until [-0-9: ]+:", "until T:", t) for t in begun] == [
        f"Maintenance of gw({net.peer_ip}) until T: no alerts are sent for it.",
        f"Maintenance of app({net.absent_ip}) until T: no alerts are sent for it."], begun
    assert "Maintenance gw daily 00:00 1d ; 2026-01-01 00:00 1h" in written[:at]
    after = written[at:]
    assert after.count(f"Maintenance of app({net.absent_ip}) ended.") == 1
    # The log went on as always: app's failure line in every cycle.
    assert written[:at].count(app) >= 4


def test_check_lists_the_windows_and_refuses_what_is_no_window():
    ini = ("[Hosts]\ngw=127.0.0.1\ngw2=127.0.0.2\n[Maintenance]\ngw=Sun 02:00 3h;Mon-Fri 12:00 30m\n*=daily 00:00 1d\n"
           "ghost=daily 03:00 15m\ngw2=Sun 25:00 1h\n")
    result = run_korvane(["-check"], ini_text=ini)
    assert result.returncode == 1, result
    lines = result.stdout.splitlines()
    # gw's windows are open on Sundays 02:00-05:00 and weekdays 12:00-12:30:
    # then -check says so.
    assert any(re.fullmatch(r"Maintenance: gw Sun 02:00 3h; Mon-Fri 12:00 30m( \(open now, until [-0-9]+ [0-9:]+\))?", l)
               for l in lines), lines
    assert any(re.fullmatch(r"Maintenance: \* daily 00:00 1d \(open now, until [-0-9]+ [0-9:]+\)", l) for l in lines)
    assert "Problem: Maintenance ghost=daily 03:00 15m: ghost names no host; the entry is ignored." in lines
    assert ('Problem: Maintenance gw2=Sun 25:00 1h: "Sun 25:00 1h" is not a maintenance window: '
            "the time must be hh:mm from 00:00 to 23:59; the entry is ignored.") in lines, lines
