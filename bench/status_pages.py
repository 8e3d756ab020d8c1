#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Status pages at 10,000 hosts with 30 days of history, side by side with
nginx serving the same bytes as static files, in one run:

- `/` and `/metrics`: requests per second (wrk), Korvane against nginx;
- a host page: mean time per request against the same request to nginx
  (the unit of time), and its absolute mean;
- the history file's size per host-year.

Run by hand as root from a build tree: bench/status_pages.py build/korvane.
Everything listens on loopback; the hosts are loopback addresses. The
history is filled directly (cycle rows for 48 h, hourly roll-ups for 30
days, every 5 minutes) after the service has made its schema."""
import os
import pathlib
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

HOSTS = 10_000
STEP = 300  # seconds between cycles in the filled history


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read()


def start(korvane, work, port):
    p = subprocess.Popen([korvane, "-console"], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(300):
        try:
            fetch(f"http://127.0.0.1:{port}/metrics")
            return p
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("no server")


def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=60)


# The columns named, so that the columns a later schema adds keep their defaults.
ROLLUP_INSERT = ("INSERT OR REPLACE INTO rollup(period, host, t, turns, answered, silent, degraded, cutoff, sent,"
                 " received, rtt_min, rtt_max, median_sum, median_count) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)")


def fill(db_path, now):
    db = sqlite3.connect(db_path)
    ids = [r[0] for r in db.execute("SELECT id FROM host ORDER BY id")]
    cycle_rows = []
    for t in range(int(now) - 48 * 3600, int(now), STEP):
        for h in ids:
            rtt = 0.2 + (h % 7) * 0.05
            cycle_rows.append((h, float(t), 0, 1, 1, rtt, rtt, rtt, rtt, f"{rtt:.3f}"))
    db.executemany("INSERT OR REPLACE INTO cycle(host, t, verdict, sent, received, rtt_min, rtt_median, rtt_avg, rtt_max, rtts)"
                   " VALUES(?,?,?,?,?,?,?,?,?,?)", cycle_rows)
    hourly = []
    for t in range((int(now) // 3600 - 30 * 24) * 3600, int(now), 3600):
        for h in ids:
            hourly.append((3600, h, t, 12, 12, 0, 0, 0, 12, 12, 0.2, 0.5, 12 * 0.3, 12))
    db.executemany(ROLLUP_INSERT, hourly)
    daily = [(86400, h, t, 288, 288, 0, 0, 0, 288, 288, 0.2, 0.5, 288 * 0.3, 288)
             for t in range((int(now) // 86400 - 30) * 86400, int(now), 86400) for h in ids]
    db.executemany(ROLLUP_INSERT, daily)
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def wrk(url, seconds=8):
    out = subprocess.run(["wrk", "-t2", "-c32", f"-d{seconds}s", url], capture_output=True, text=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def mean_time(url, n=50):
    start = time.perf_counter()
    for _ in range(n):
        fetch(url)
    return (time.perf_counter() - start) / n


def main():
    korvane = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/korvane")
    # KORVANE_BENCH_PAGES_DIR: a directory of an earlier run, whose filled
    # history is used again (filling takes minutes).
    reuse = os.environ.get("KORVANE_BENCH_PAGES_DIR")
    base = pathlib.Path(reuse) if reuse else pathlib.Path(tempfile.mkdtemp(prefix="korvane-bench-pages-"))
    os.chmod(base, 0o755)  # nginx's workers read the static files
    work, static = base / "work", base / "static"
    work.mkdir(exist_ok=True)
    static.mkdir(exist_ok=True)
    port, nginx_port = free_port(), free_port()
    hosts = "".join(f"h{i:05d}=127.{1 + i // 65536}.{i // 256 % 256}.{i % 256 or 1}\n" for i in range(HOSTS))

    def settings(interval):
        (work / "Korvane.ini").write_text(f"[Default]\nLogFilePath=NOLOG\nInterval={interval}\nParallel=500\n"
                                          f"PingTimeout=500\nHttpListen=127.0.0.1:{port}\n"
                                          f"HistoryFile=history.db\n[Hosts]\n{hosts}")
    if not reuse:
        settings(5)
        p = start(korvane, work, port)
        time.sleep(2)
        stop(p)
        t0 = time.perf_counter()
        fill(work / "history.db", time.time())
        print(f"history filled in {time.perf_counter() - t0:.0f} s")
    size = (work / "history.db").stat().st_size
    with sqlite3.connect(work / "history.db") as db:
        # The settings reader may keep fewer hosts than the file lists.
        loaded = db.execute("SELECT count(*) FROM host").fetchone()[0]
    # What a year takes: 48 h of cycles, 90 days hourly, 2 years daily at most;
    # the filled file holds 48 h of cycles, 30 days hourly and 30 days daily.
    print(f"history file: {size / 1e6:.0f} MB for {loaded} hosts; {size / loaded / 1e3:.0f} kB per host "
          f"(48 h of 5-minute cycles, 30 days hourly, 30 days daily)")
    db = sqlite3.connect(work / "history.db")
    per_row = {}
    for table, where in (("cycle", ""), ("rollup", " WHERE period = 3600"), ("rollup", " WHERE period = 86400")):
        per_row[table + where] = db.execute(f"SELECT count(*) FROM {table}{where}").fetchone()[0]
    db.close()
    hourly_rows_year = 90 * 24  # kept at most
    daily_rows_year = 365
    rows_now = sum(per_row.values())
    bytes_per_row = size / rows_now
    year = (48 * 3600 / STEP + hourly_rows_year + daily_rows_year) * bytes_per_row
    print(f"steady state per host (48 h cycles + 90 d hourly + 365 daily rows): {year / 1e3:.0f} kB per host-year "
          f"({bytes_per_row:.0f} bytes per row)")

    # One cycle (after a minute) so that every host has its figures; the
    # next is a minute later, after the measurements.
    settings(1)
    p = start(korvane, work, port)
    try:
        while b'"cycles":0' in fetch(f"http://127.0.0.1:{port}/api/v1/hosts")[:40]:
            time.sleep(0.5)
        t_cycle = time.perf_counter()
        (static / "index.html").write_bytes(fetch(f"http://127.0.0.1:{port}/"))
        (static / "metrics").write_bytes(fetch(f"http://127.0.0.1:{port}/metrics"))
        (static / "host.html").write_bytes(fetch(f"http://127.0.0.1:{port}/host/h00042"))
        conf = base / "nginx.conf"
        conf.write_text(f"""daemon off; worker_processes 1; pid {base}/nginx.pid; error_log {base}/error.log;
events {{ worker_connections 1024; }}
http {{ access_log off; default_type text/plain;
  server {{ listen 127.0.0.1:{nginx_port}; root {static}; }} }}
""")
        nginx = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(base)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(1)
        try:
            for name, path, file in (("/", "/", "index.html"), ("/metrics", "/metrics", "metrics")):
                ours = wrk(f"http://127.0.0.1:{port}{path}")
                theirs = wrk(f"http://127.0.0.1:{nginx_port}/{file}")
                size = (static / file).stat().st_size
                print(f"{name:9} ({size / 1e3:.0f} kB): korvane {ours:8.0f} req/s, nginx {theirs:8.0f} req/s, "
                      f"ratio {ours / theirs:.2f}")
            ours = mean_time(f"http://127.0.0.1:{port}/host/h00042")
            theirs = mean_time(f"http://127.0.0.1:{nginx_port}/host.html")
            print(f"host page: korvane {ours * 1e3:.1f} ms, nginx {theirs * 1e3:.2f} ms per request, "
                  f"ratio {ours / theirs:.1f}")
            print(f"(measured within {time.perf_counter() - t_cycle:.0f} s after the cycle)")
        finally:
            nginx.terminate()
            nginx.wait()
    finally:
        stop(p)
    if not reuse:
        subprocess.run(["rm", "-rf", str(base)])


if __name__ == "__main__":
    main()
