#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Status pages at 10,000 hosts under clients that hold connections, in
one run against the program file:

- 850 clients that ask for /metrics and read nothing: the service's
  resident memory before and at its highest while they wait (once asking
  for the plain text, once for gzip);
- 900 clients that read their answer a byte every 3 s: the same;
- 900 connections that trickle their request head a line every 3 s, and
  reconnect when cut: the longest time a normal /metrics request takes
  meanwhile, how many failed, and the service's descriptors in use.

Run by hand as root from a build tree: bench/status_page_clients.py
build/korvane [PingCount]. Everything listens on loopback; the hosts are
loopback addresses."""
import os
import pathlib
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HOSTS = 10_000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url, headers=None, timeout=30):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as r:
        return r.read()


def resident_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def open_clients(port, count, request, receive_buffer=None):
    clients = []
    for _ in range(count):
        s = socket.socket()
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        clients.append(s)
    return clients


def peak_while(pid, seconds, step=None):
    """The highest resident memory over `seconds`, calling step() between
    samples."""
    peak = resident_mb(pid)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if step:
            step()
        time.sleep(0.2)
        peak = max(peak, resident_mb(pid))
    return peak


def non_reading(pid, port, count, gzip):
    head = f"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
    head += "Accept-Encoding: gzip\r\n" if gzip else ""
    before = resident_mb(pid)
    clients = open_clients(port, count, (head + "\r\n").encode(), receive_buffer=4096)
    try:
        peak = peak_while(pid, 8)
    finally:
        for s in clients:
            s.close()
    return before, peak


def slow_reading(pid, port, count, seconds=20):
    head = f"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    before = resident_mb(pid)
    clients = open_clients(port, count, head, receive_buffer=4096)
    for s in clients:
        s.setblocking(False)
    last = [0.0]

    def read_a_byte():
        if time.monotonic() - last[0] < 3:
            return
        last[0] = time.monotonic()
        for s in clients:
            try:
                s.recv(1)
            except (BlockingIOError, OSError):
                pass
    try:
        peak = peak_while(pid, seconds, read_a_byte)
    finally:
        for s in clients:
            s.close()
    return before, peak


def trickling(pid, port, count, seconds=30):
    line = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()
    selector = selectors.DefaultSelector()
    open_now = {}

    def connect():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        open_now[s] = 0.0
        selector.register(s, selectors.EVENT_READ)

    def drop(s):
        selector.unregister(s)
        del open_now[s]
        s.close()

    for _ in range(count):
        connect()
    cut = 0
    longest, failed, served, fds = 0.0, 0, 0, 0
    end = time.monotonic() + seconds
    next_request = time.monotonic() + 1
    while time.monotonic() < end:
        now = time.monotonic()
        for s, sent in list(open_now.items()):
            if now - sent >= 3:
                try:
                    s.send(line if sent == 0.0 else b"X-Slow: a\r\n")
                    open_now[s] = now
                except OSError:
                    drop(s)
                    cut += 1
                    connect()
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                drop(s)
                cut += 1
                connect()
        if time.monotonic() >= next_request:
            start = time.monotonic()
            try:
                fetch(f"http://127.0.0.1:{port}/metrics", timeout=10)
                served += 1
                longest = max(longest, time.monotonic() - start)
            except OSError:
                failed += 1
            fds = max(fds, descriptors(pid))
            next_request = time.monotonic() + 0.5
    for s in list(open_now):
        drop(s)
    return longest, served, failed, cut, fds


def main():
    korvane = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/korvane")
    ping_count = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
    base = pathlib.Path(tempfile.mkdtemp(prefix="korvane-bench-clients-"))
    port = free_port()
    hosts = "".join(f"h{i:05d}=127.{1 + i // 65536}.{i // 256 % 256}.{i % 256 or 1}\n" for i in range(HOSTS))
    series = f"PingCount={ping_count}\nPingSpacing=20\n" if ping_count else ""
    (base / "Korvane.ini").write_text(f"[Default]\nLogFilePath=NOLOG\nInterval=1\nParallel=500\nPingTimeout=500\n"
                                      f"{series}HttpListen=127.0.0.1:{port}\n[Hosts]\n{hosts}")
    p = subprocess.Popen([korvane, "-console"], cwd=base, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        # The first cycle comes after a minute; every host has its figures then.
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            try:
                if b'"cycles":0' not in fetch(f"http://127.0.0.1:{port}/api/v1/hosts")[:40]:
                    break
            except OSError:
                pass
            time.sleep(0.5)
        plain = fetch(f"http://127.0.0.1:{port}/metrics")
        packed = fetch(f"http://127.0.0.1:{port}/metrics", headers={"Accept-Encoding": "gzip"})
        print(f"/metrics at {HOSTS} hosts{f', PingCount={ping_count}' if ping_count else ''}: "
              f"{len(plain) / 1e6:.1f} MB, gzipped {len(packed) / 1e6:.2f} MB")
        for gzip in (False, True):
            before, peak = non_reading(p.pid, port, 850, gzip)
            print(f"850 clients reading nothing{' (gzip)' if gzip else ''}: resident {before:.0f} -> {peak:.0f} MB "
                  f"(+{peak - before:.0f} MB)")
            time.sleep(11)  # the idle time-out frees their connections
        before, peak = slow_reading(p.pid, port, 900)
        print(f"900 clients reading a byte every 3 s: resident {before:.0f} -> {peak:.0f} MB (+{peak - before:.0f} MB)")
        time.sleep(11)
        longest, served, failed, cut, fds = trickling(p.pid, port, 900)
        print(f"900 connections trickling their head: a normal /metrics request took at most {longest:.2f} s "
              f"({served} served, {failed} failed); {cut} trickling connections cut; at most {fds} descriptors open")
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=60)
        subprocess.run(["rm", "-rf", str(base)])


if __name__ == "__main__":
    main()
