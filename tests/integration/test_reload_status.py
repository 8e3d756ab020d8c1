"""A reload (SIGHUP) that removes one host and adds another while the status
pages (HttpListen) and the history (HistoryFile) run: the pages list the new
hosts, the kept host keeps its turns, counters and uptime, the new host
starts fresh, and no turn shows or is kept under another host's label.

The kept host is silent and moves from the second place to the first; the
removed and the new host answer, so a turn put under the wrong index would
show as an answer of the kept host or a silence of the new one. HTTP goes
to loopback inside the test's own namespace."""
import json
import re
import signal
import sqlite3

from korvane_harness import KorvaneService
from korvane_log import wait_for
from netns import TestNet
from status_http import free_port, request, wait_json

FAST = 87903664  # minutes x 60000 wraps to 512 ms
RELOADED = "---------- Settings reloaded."


def settings(port, hosts):
    host_lines = "".join(f"{label}={value}\n" for label, value in hosts)
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\n"
            f"HttpListen=127.0.0.1:{port}\nHistoryFile=history.db\n[Hosts]\n{host_lines}")


def hosts(port, ns):
    return {h["label"]: h for h in json.loads(request(port, "/api/v1/hosts", ns=ns)[2])["hosts"]}


def unanswered(port, ns, label):
    text = request(port, "/metrics", ns=ns)[2].decode()
    found = re.search(rf'korvane_host_exchanges_total{{name="{label}",[^}}]*result="unanswered"}} (\d+)', text)
    return int(found.group(1)) if found else None


def test_a_reload_moves_the_pages_and_the_history_to_the_new_hosts(tmp_path):
    with TestNet() as net:
        net.silence_peer()
        ns = net.monitor
        port = free_port(ns)
        before = [("gone", net.monitor_ip), ("kept", net.peer_ip)]
        after = [("kept", net.peer_ip), ("fresh", net.monitor_ip)]
        with KorvaneService(settings(port, before), netns=ns, workdir=tmp_path) as svc:
            svc.wait_running()
            wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 3 and all(
                h["uptime"]["24h"] is not None for h in d["hosts"]), ns=ns)
            turns = len(hosts(port, ns)["kept"]["recent"])
            lost = unanswered(port, ns, "kept")
            (svc.workdir / "Korvane.ini").write_text(settings(port, after))
            svc.signal(signal.SIGHUP)
            wait_for(svc.workdir, lambda t: RELOADED in t, what="the reload")
            shown = wait_json(port, "/api/v1/hosts", lambda d: [h["label"] for h in d["hosts"]] == ["kept", "fresh"]
                              and all(h["uptime"]["24h"] is not None for h in d["hosts"])
                              and len(d["hosts"][1]["recent"]) >= 3, ns=ns)
            assert unanswered(port, ns, "kept") >= lost > 0
            assert unanswered(port, ns, "gone") is None
            assert request(port, "/api/v1/hosts/gone", ns=ns)[0] == 404
            assert svc.stop() == 0
        with sqlite3.connect(tmp_path / "history.db") as db:
            kept_rows = db.execute("SELECT verdict FROM cycle JOIN host ON host.id = cycle.host"
                              " WHERE label = 'kept'").fetchall()
            fresh_rows = db.execute("SELECT verdict FROM cycle JOIN host ON host.id = cycle.host"
                               " WHERE label = 'fresh'").fetchall()

    kept, fresh = shown["hosts"]
    assert kept["state"] == "silent" and kept["uptime"]["24h"] == 0
    assert len(kept["recent"]) > turns and set(kept["recent"]) == {"silent"}
    assert fresh["state"] == "up" and fresh["uptime"]["24h"] == 1
    assert set(fresh["recent"]) == {"up"} and len(fresh["recent"]) < len(kept["recent"])
    assert kept["address"] == net.peer_ip and fresh["address"] == net.monitor_ip
    assert {v for (v,) in kept_rows} == {1} and {v for (v,) in fresh_rows} == {0}
