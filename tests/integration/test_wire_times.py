# SPDX-License-Identifier: MIT
"""Round trips are the wire's, not the program's: behind a responder of the
test's own that answers after a delay, the round trips in the reply lines,
the summary lines and the metrics stay within 0.2 ms of the ones the
monitor namespace's kernel stamps on its own link (a packet capture beside
the program), and no exchange that was answered in time is judged
unanswered, also while the program's receiving thread is held still
(stopped from outside with ptrace, as a lagging thread would be). The same
over IPv6 for the sequential cycle, whose main thread waits on the socket
itself and is held the same way."""
# ctest-labels: serial
import ctypes
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from korvane_harness import KorvaneService, korvane_bin, run_korvane
from korvane_log import START, texts, wait_for
from netns import TestNet
from test_concurrent_truth import NO_REPLY, korvane_pid, raw_socket_drops, socket_drops
from test_least_privilege import starter_of
from test_metrics import host, wait_for_metrics

HERE = Path(__file__).resolve().parent
FAST = 87903664  # wraps to a 512 ms timer
RANGE = "198.18"
SILENT = "198.19.5"  # routed to the peer, which answers nothing there
MARGIN_MS = 0.2
RANGE6 = "2001:db8:18::"  # the peer's own addresses, routed to it
MONITOR6, PEER6 = "2001:db8:7::1", "2001:db8:7::2"
REPLY = re.compile(r"\A(?P<name>h\d+)\((?P<address>[\d.:a-f]+)\): bytes=(?P<bytes>72|92) "
                   r"time(?P<sep>[=<])(?P<ms>\d+) ms TTL=")
SUMMARY = re.compile(r"\A(?P<name>h\d+)\([\d.:a-f]+\): (?P<sent>\d+) sent, (?P<received>\d+) received, \d+% loss"
                     r", rtt min/avg/median/max/mdev = (?P<low>[\d.]+)/[\d.]+/(?P<median>[\d.]+)/(?P<high>[\d.]+)/")

# The kernel's own stamps of every echo request leaving the monitor's end of
# the link and every reply coming in, paired by identifier, sequence and the
# 8 bytes that follow the tick count; printed as JSON once stdin is closed.
CAPTURE = r"""
import json, select, socket, struct, sys
dev = sys.argv[1]
# Every protocol: only such a socket sees what leaves too.
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.setsockopt(socket.SOL_SOCKET, 33, 1 << 24)  # SO_RCVBUFFORCE
s.setsockopt(socket.SOL_SOCKET, 35, 1)        # SO_TIMESTAMPNS
s.bind((dev, 3))
print("ready", flush=True)
sent, trips = {}, []
while True:
    ready = select.select([s, sys.stdin], [], [])[0]
    if sys.stdin in ready:
        break
    while True:
        try:
            frame, anc, _, _ = s.recvmsg(2048, 64, socket.MSG_DONTWAIT)
        except BlockingIOError:
            break
        ip = frame[14:]
        if frame[12:14] == b"\x08\x00" and len(ip) >= 20 and ip[9] == 1:
            icmp, asking, answer = ip[(ip[0] & 15) * 4:], 8, 0
            ends = (socket.AF_INET, ip[16:20], ip[12:16])
        elif frame[12:14] == b"\x86\xdd" and len(ip) >= 40 and ip[6] == 58:
            icmp, asking, answer = ip[40:], 128, 129
            ends = (socket.AF_INET6, ip[24:40], ip[8:24])
        else:
            continue
        if len(icmp) < 20 or icmp[0] not in (asking, answer):
            continue
        sec, nsec = struct.unpack("qq", anc[0][2][:16])
        stamp = sec * 1_000_000_000 + nsec
        peer = socket.inet_ntop(ends[0], ends[1] if icmp[0] == asking else ends[2])
        key = (peer, bytes(icmp[4:8]), bytes(icmp[12:20]))
        if icmp[0] == asking:
            sent[key] = stamp
        elif key in sent:
            trips.append((peer, (stamp - sent.pop(key)) / 1e6))
print(json.dumps(trips), flush=True)
"""


# The IPv6 test host's own echo responder (its kernel answers no echo
# request): every request is answered after DELAY ms, varied by up to
# JITTER ms either way, from the address asked.
RESPONDER6 = r"""
import heapq, itertools, random, select, socket, struct, sys, time
delay, jitter = float(sys.argv[1]), float(sys.argv[2])
rng, order, due = random.Random(28), itertools.count(), []
s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVPKTINFO, 1)
print("ready", flush=True)
while True:
    timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
    if select.select([s], [], [], timeout)[0]:
        while True:
            try:
                message, anc, _, asker = s.recvmsg(2048, 256, socket.MSG_DONTWAIT)
            except BlockingIOError:
                break
            if len(message) < 8 or message[0] != 128:
                continue
            asked = [d[:16] for level, kind, d in anc if level == socket.IPPROTO_IPV6 and kind == socket.IPV6_PKTINFO]
            late = max(0.0, delay + rng.uniform(-jitter, jitter)) / 1000
            # The system computes the checksum of what this socket sends.
            reply = bytes([129, 0, 0, 0]) + message[4:]
            heapq.heappush(due, (time.monotonic() + late, next(order), reply, asker[0], asked[0]))
    now = time.monotonic()
    while due and due[0][0] <= now:
        _, _, reply, asker, asked = heapq.heappop(due)
        s.sendmsg([reply], [(socket.IPPROTO_IPV6, socket.IPV6_PKTINFO, asked + struct.pack("I", 0))], 0, (asker, 0))
"""


class Capture:
    def __init__(self, net):
        self.proc = subprocess.Popen(["ip", "netns", "exec", net.monitor, sys.executable, "-c", CAPTURE,
                                      net._dev_monitor], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def trips(self):
        """Each host's round trips in ms, in the order the replies came."""
        out, _ = self.proc.communicate("", timeout=30)
        by_host = {}
        for peer, ms in json.loads(out):
            by_host.setdefault(peer, []).append(ms)
        return by_host


libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
WALL = 0x40000000
PPOLL = 271  # x86-64: the receiving thread's wait on its sockets


def program_pid(svc, binary):
    """The program itself, below the harness's wrappers and the starter."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.path.realpath(entry / "exe") == binary and os.getsid(int(entry.name)) == svc.pid:
                return int(entry.name)
        except OSError:
            continue
    raise AssertionError("korvane is not running")


def receiving_thread(pid, main=False):
    """The thread that waits on the sockets: the only one but the main
    thread that waits in ppoll while a cycle runs; main: the main thread,
    which waits there itself in the sequential cycle."""
    for task in Path(f"/proc/{pid}/task").iterdir():
        if (int(task.name) == pid) != main:
            continue
        try:
            if (task / "syscall").read_text().split()[0] == str(PPOLL):
                return int(task.name)
        except (OSError, IndexError):
            continue
    return None


def hold_still(pid, stop, held, main=False):
    """Holds the receiving thread still for 300 ms at a time, again and again;
    main: the main thread, caught while it waits for a reply."""
    while not stop.is_set():
        tid = receiving_thread(pid, main)
        if tid is None or libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
            time.sleep(0.01)
            continue
        try:
            libc.ptrace(PTRACE_INTERRUPT, tid, None, None)
            os.waitpid(tid, WALL)
            stop.wait(0.3)
            held.append(tid)
        finally:
            libc.ptrace(PTRACE_DETACH, tid, None, None)
        stop.wait(0.05)


@pytest.fixture(scope="module")
def net():
    with TestNet() as made:
        made.silence_peer()
        subprocess.run(["ip", "-n", made.peer, "route", "add", "local", f"{RANGE}.0.0/16", "dev", "lo"], check=True)
        subprocess.run(["ip", "-n", made.monitor, "route", "add", f"{RANGE}.0.0/16", "via", made.peer_ip], check=True)
        made.sysctl(made.peer, "net.ipv6.icmp.echo_ignore_all", "1")
        ends = ((made.monitor, made._dev_monitor, MONITOR6), (made.peer, made._dev_peer, PEER6))
        for ns, dev, address in ends:
            subprocess.run(["ip", "-n", ns, "addr", "add", f"{address}/64", "dev", dev, "nodad"], check=True)
        for _, address in HOSTS6:
            subprocess.run(["ip", "-n", made.peer, "addr", "add", f"{address}/128", "dev", "lo", "nodad"], check=True)
        subprocess.run(["ip", "-n", made.monitor, "-6", "route", "add", f"{RANGE6}/64", "via", PEER6], check=True)
        # Each end's link address known to the other from the start: while
        # the link-local addresses are tentative no resolution is even sent
        # (a second or so), and a request must not wait for one.
        for (ns, dev, _), (other, other_dev, address) in (ends, ends[::-1]):
            link = subprocess.run(["ip", "-n", other, "-j", "link", "show", other_dev], check=True,
                                  capture_output=True, text=True)
            subprocess.run(["ip", "-n", ns, "-6", "neigh", "replace", address, "lladdr",
                            json.loads(link.stdout)[0]["address"], "dev", dev, "nud", "permanent"], check=True)
        yield made


HOSTS = [(f"h{i}", f"{RANGE}.1.{i + 1}") for i in range(4)]
HOSTS6 = [(f"h{i}", f"{RANGE6}{i + 1}") for i in range(4)]

RECEIVER, MAIN = "receiving thread", "main thread"

# name, settings, which thread is held still (if any), the hosts. The
# sequential rows over IPv6 wait up to 1 s: a hold of 300 ms already shows
# the program's time against the wire's, and a responder starved on a
# loaded machine must not look like a host that failed to answer.
CASES = [
    ("sequential", "PingTimeout=100\nPingRetryTimes=1\n", None, HOSTS),
    ("one exchange a host", "Parallel=4\nPingTimeout=100\nPingRetryTimes=1\n", None, HOSTS),
    ("one exchange a host, receiver held", "Parallel=4\nPingTimeout=100\nPingRetryTimes=1\n", RECEIVER, HOSTS),
    ("echo series, receiver held", "Parallel=4\nPingTimeout=100\nPingCount=5\nPingSpacing=60\n", RECEIVER, HOSTS),
    ("sequential IPv6, main thread held", "PingTimeout=1000\nPingRetryTimes=1\n", MAIN, HOSTS6),
    ("sequential IPv6 echo series, main thread held", "PingTimeout=1000\nPingCount=5\nPingSpacing=60\n", MAIN,
     HOSTS6),
]


@pytest.mark.parametrize("name,settings,stall,hosts", CASES, ids=[c[0] for c in CASES])
def test_round_trips_are_the_kernels_stamps(net, tmp_path, name, settings, stall, hosts):
    if hosts is HOSTS6:
        responder = net.run_in_peer([sys.executable, "-c", RESPONDER6, "20", "8"], stdout=subprocess.PIPE, text=True)
    else:
        responder = net.run_in_peer([sys.executable, str(HERE / "icmp_responder.py"), "1", "--delay", "20",
                                     "--jitter", "8"], stdout=subprocess.PIPE, text=True)
    assert responder.stdout.readline().strip() == "ready"
    capture = Capture(net)
    metrics = tmp_path / "korvane.prom"
    listed = "".join(f"{n}={a}\n" for n, a in hosts)
    text = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nLogDetail=True\n"
            f"MetricsFile={metrics}\n{settings}[Hosts]\n{listed}")
    stop, held = threading.Event(), []
    try:
        with KorvaneService(text, netns=net.monitor) as svc:
            svc.wait_running()
            holder = None
            if stall:
                holder = threading.Thread(target=hold_still, args=(korvane_pid(svc), stop, held, stall == MAIN))
                holder.start()
            enough = 40
            wait_for(svc.workdir, lambda t: START in t and sum(bool(REPLY.match(x) or x.startswith("Ping Error"))
                                                                for x in t) >= enough, timeout=120)
            stop.set()
            if holder:
                holder.join()
            labels = host("h0", hosts[0][1])
            shown = wait_for_metrics(metrics, lambda s: ("korvane_host_rtt_seconds", labels) in s or
                                     ("korvane_host_rtt_seconds", labels + (("stat", "median"),)) in s)
            assert svc.stop() == 0
            written = texts(svc.workdir)
    finally:
        stop.set()
        responder.kill()
    trips = capture.trips()
    body = written[written.index(START) + 1:]
    assert not stall or held, f"the {stall} was never held"
    # Nothing answered in time was judged unanswered (the responder answers
    # every request within 28 ms, the time-out is 100 ms or more).
    assert [t for t in body if t.startswith("Ping Error")] == []
    assert [t for t in body if " received, " in t and "0% loss" not in t] == []

    # The reply lines, host by host in the order of their exchanges: whole
    # milliseconds of a round trip within the margin of the kernel's.
    compared = 0
    for name_, address in hosts:
        lines = [m for m in map(REPLY.match, body) if m and m["name"] == name_]
        assert {m["bytes"] for m in lines} <= {"92" if hosts is HOSTS6 else "72"}, name_
        logged = [int(m["ms"]) for m in lines]
        wire = trips.get(address, [])
        assert len(wire) >= len(logged) > 0, (name_, logged, wire)
        for shown_ms, ms in zip(logged, wire):
            assert int(ms - MARGIN_MS) <= shown_ms <= int(ms + MARGIN_MS), (name_, list(zip(logged, wire)))
            compared += 1
    assert compared >= enough - 4

    # The metric and the summary lines: some exchange's or series' figures.
    def near(value, candidates):
        return any(abs(value - c) <= MARGIN_MS for c in candidates)

    for name_, address in hosts:
        wire = trips[address]
        labels = host(name_, address)
        if "PingCount" in settings:
            series = [wire[i:i + 5] for i in range(0, len(wire) - 4, 5)]
            medians = [statistics.median(s) for s in series]
            summaries = [m for m in map(SUMMARY.match, body) if m and m["name"] == name_]
            assert summaries
            for m, s in zip(summaries, series):
                assert abs(float(m["low"]) - min(s)) <= MARGIN_MS and abs(float(m["high"]) - max(s)) <= MARGIN_MS, \
                    (m.string, s)
            metric = shown.get(("korvane_host_rtt_seconds", labels + (("stat", "median"),)))
            assert metric is not None and near(metric * 1000, medians), (metric, medians)
        else:
            metric = shown.get(("korvane_host_rtt_seconds", labels))
            assert metric is not None and near(metric * 1000, wire), (metric, wire)


RMEM_MAX = Path("/proc/sys/net/core/rmem_max")
DEBIAN_RMEM_MAX = "212992"
# One socket's queue holds 161 replies there: the cycle receives on as many
# sockets as Parallel needs (a power of two), up to 128 of them.
SHARES = 4  # for the 620 hosts below
CUT = "Parallel: 65000 (20608 in flight: net.core.rmem_max 212992)"
BEYOND = 21000  # hosts, more than 128 queues hold


def packaged_conditions(tmp_path, monkeypatch, request):
    """As the package runs it: a user of its own with ambient CAP_NET_RAW
    only, under Debian's default net.core.rmem_max (set for the test alone,
    restored after). Returns the program file and a working directory that
    user owns."""
    binary = os.path.realpath(korvane_bin())
    program, uid = starter_of(tmp_path, "a user of its own with ambient CAP_NET_RAW")
    monkeypatch.setenv("KORVANE_BIN", program)
    before = RMEM_MAX.read_text().strip()
    request.addfinalizer(lambda: RMEM_MAX.write_text(before))
    RMEM_MAX.write_text(DEBIAN_RMEM_MAX)
    files = Path(tempfile.mkdtemp(prefix="korvane-wire-"))
    request.addfinalizer(lambda: shutil.rmtree(files))
    os.chmod(files, 0o755)
    work = files / "work"
    work.mkdir(mode=0o755)
    os.chown(work, uid, uid)
    return binary, work, uid


@pytest.mark.skipif(shutil.which("setpriv") is None, reason="no setpriv")
def test_the_packaged_conditions_keep_every_reply(net, tmp_path, monkeypatch, request):
    binary, work, uid = packaged_conditions(tmp_path, monkeypatch, request)
    subprocess.run(["ip", "-n", net.monitor, "route", "add", f"{SILENT}.0/24", "via", net.peer_ip], check=False)
    # Replies 50 ms late: up to every exchange in flight is waiting in the
    # queue at once, and the receiving thread is held still on top.
    responder = net.run_in_peer([sys.executable, str(HERE / "icmp_responder.py"), "1", "--delay", "50"],
                                stdout=subprocess.PIPE, text=True)
    assert responder.stdout.readline().strip() == "ready"
    answering = [(f"a{i}", f"{RANGE}.{i // 250 + 2}.{i % 250 + 1}") for i in range(600)]
    silent = [(f"s{i}", f"{SILENT}.{i + 1}") for i in range(20)]
    hosts = "".join(f"{n}={a}\n" for n, a in answering[:300] + silent + answering[300:])
    (work / "Korvane.ini").write_text(f"[Default]\nLogFilePath=.\nInterval={FAST}\nLogDetail=True\nParallel=1000\n"
                                      f"PingTimeout=400\nPingRetryTimes=2\n[Hosts]\n{hosts}")
    # Past what 128 queues hold, the banner and -check say how many stay in flight.
    beyond = work.parent / "beyond"
    beyond.mkdir(mode=0o755)
    os.chown(beyond, uid, uid)
    (beyond / "Korvane.ini").write_text("[Default]\nLogFilePath=.\nParallel=65000\n[Hosts]\n" +
                                        "".join(f"b{i}=127.2.{i // 250}.{i % 250 + 1}\n" for i in range(BEYOND)))
    stop, held, sockets = threading.Event(), [], []

    def looked(current, pid):
        sockets.append(raw_socket_drops(pid, ("raw",)))
        return START in current and sum(x.startswith("Ping Error s") for x in current) >= 2 * 20

    try:
        with KorvaneService(netns=net.monitor, workdir=work) as svc:
            svc.wait_running()
            pid = program_pid(svc, binary)
            holder = threading.Thread(target=hold_still, args=(pid, stop, held))
            holder.start()
            wait_for(work, lambda t: looked(t, pid), timeout=180)
            stop.set()
            holder.join()
            drops = socket_drops(pid)
            assert svc.stop() == 0
            written = texts(work)
        # -check says the same, under the same privileges.
        checked = run_korvane(["-check"], workdir=work)
        cut = run_korvane(["-check"], workdir=beyond)
    finally:
        stop.set()
        responder.kill()
    assert held, "the receiving thread was never held"
    # 620 hosts fit in the split queues: nothing is cut, and nothing says so.
    assert not [x for x in written[:12] if "in flight" in x], written[:12]
    assert "in flight" not in checked.stdout, checked.stdout
    assert cut.stdout.count(CUT + "\n") == 1, cut.stdout
    # The receiving sockets of the shares, and the one that sends.
    assert max(map(len, sockets)) == SHARES + 1, max(map(len, sockets))
    cycles = written[written.index(START) + 1:]
    failed = {m.group(1) for m in map(NO_REPLY.match, cycles) if m}
    assert failed == {n for n, _ in silent}, sorted(failed - {n for n, _ in silent})[:10]
    assert drops == 0 and not any(sum(counts) for counts in sockets), (drops, max(map(sum, sockets)))


MANY = 6000  # hosts in flight at once: 64 queues of 161 replies


@pytest.mark.skipif(shutil.which("setpriv") is None, reason="no setpriv")
def test_more_sockets_than_a_select_takes(net, tmp_path, monkeypatch, request):
    # 64 receiving sockets and the one that sends: more than the socket
    # library's select takes (64), under the packaged conditions.
    binary, work, _ = packaged_conditions(tmp_path, monkeypatch, request)
    hosts = "".join(f"m{i}=127.3.{i // 250}.{i % 250 + 1}\n" for i in range(MANY))
    (work / "Korvane.ini").write_text(f"[Default]\nLogFilePath=.\nInterval={FAST}\nLogDetail=True\n"
                                      f"Parallel={MANY}\nPingTimeout=2000\n[Hosts]\n{hosts}")
    sockets = []

    def cycled(current, pid):
        sockets.append(raw_socket_drops(pid, ("raw",)))
        return START in current and len(current) - current.index(START) > MANY

    with KorvaneService(netns=net.monitor, workdir=work) as svc:
        svc.wait_running()
        pid = program_pid(svc, binary)
        wait_for(work, lambda t: cycled(t, pid), timeout=180)
        drops = socket_drops(pid)
        assert svc.stop() == 0
        written = texts(work)
    assert not [x for x in written if "in flight" in x], [x for x in written if "in flight" in x]
    assert max(map(len, sockets)) == 64 + 1, max(map(len, sockets))
    cycle = written[written.index(START) + 1:][:MANY]
    assert not [m.group(1) for m in map(NO_REPLY.match, cycle) if m]
    assert drops == 0 and not any(sum(counts) for counts in sockets), (drops, max(map(sum, sockets)))
