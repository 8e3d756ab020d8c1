# SPDX-License-Identifier: MIT
"""The concurrent cycle at scale must never lie about a host: no reply that
is not its exchange's counts (another host's, another process's with the
same identifier, a late one), a burst of replies loses none, no setting or
look-up hangs a cycle or a stop, PingRate holds, an IPv4-mapped address is
its IPv4 address, and every host of a long list is read.

Test hosts are a range of addresses in a peer namespace that its kernel does
not answer (icmp_echo_ignore_all) but icmp_responder.py does, late or wrongly
on request. Interval=87903664 wraps to a 512 ms timer."""
# ctest-labels: serial
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet

HERE = Path(__file__).resolve().parent
FAST = 87903664
RANGE = "198.18"  # the peer's own range, answered by the responder
UNREACHABLE = "198.19.0"  # the peer's too, answered by icmp_router.py with host unreachable
REPLY = re.compile(r"^(\S+)\((\S+)\): bytes=")
NO_REPLY = re.compile(r"^Ping Error (\S+)\((\S+)\) No Reply")


def ini(hosts, extra="", detail=True):
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nLogDetail={detail}\n{extra}"
            f"[MessageTo]\nr=ghost\n[Hosts]\n{host_lines}")


def host_range(count, offset=0):
    return [(f"h{i}", f"{RANGE}.{(i + offset) // 250 + 1}.{(i + offset) % 250 + 1}") for i in range(count)]


def korvane_pid(svc):
    """The program itself, below the harness's namespace wrappers."""
    binary = os.path.realpath(os.environ.get("KORVANE_BIN", "build/korvane"))
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.path.realpath(entry / "exe") == binary and os.getsid(int(entry.name)) == svc.pid:
                return int(entry.name)
        except OSError:
            continue
    raise AssertionError("korvane is not running")


def raw_socket_drops(pid, tables=("raw", "raw6")):
    """The program's raw sockets of those tables now, as the datagrams the
    kernel dropped on each (full queue); none once the program is gone."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    drops = []
    for table in tables:
        try:
            lines = Path(f"/proc/{pid}/net/{table}").read_text().splitlines()[1:]
        except OSError:
            return []
        drops += [int(f[-1]) for f in map(str.split, lines) if f[9] in inodes]
    return drops


def socket_drops(pid):
    """Datagrams the kernel dropped on the program's raw sockets (full queue)."""
    return sum(raw_socket_drops(pid))


@pytest.fixture(scope="module")
def net():
    with TestNet() as made:
        made.silence_peer()
        subprocess.run(["ip", "-n", made.peer, "route", "add", "local", f"{RANGE}.0.0/16", "dev", "lo"], check=True)
        subprocess.run(["ip", "-n", made.monitor, "route", "add", f"{RANGE}.0.0/16", "via", made.peer_ip], check=True)
        # A second address of the peer, for replies from a host not asked.
        subprocess.run(["ip", "-n", made.peer, "addr", "add", f"{made.prefix}.4/24", "dev", made._dev_peer],
                       check=True)
        made.sysctl(made.peer, "net.ipv4.icmp_ratelimit", "0")
        subprocess.run(["ip", "-n", made.monitor, "route", "add", f"{UNREACHABLE}.0/24", "via", made.peer_ip],
                       check=True)
        subprocess.run(["ip", "-n", made.peer, "route", "add", "local", f"{UNREACHABLE}.0/24", "dev", "lo"],
                       check=True)
        yield made


def responder(net, *args):
    proc = net.run_in_peer([sys.executable, str(HERE / "icmp_responder.py"), "1", *args],
                           stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    return proc


def cycles(svc, count, lines_per_cycle, timeout=60):
    wait_for(svc.workdir, lambda t: START in t and len(t) - t.index(START) > count * lines_per_cycle,
             timeout=timeout)


def run_texts(net, hosts, extra, lines_per_cycle, count=3):
    with KorvaneService(ini(hosts, extra), netns=net.monitor) as svc:
        svc.wait_running()
        cycles(svc, count, lines_per_cycle)
        assert svc.stop() == 0
        written = texts(svc.workdir)
    assert written[-1] == TERMINATED
    return written[written.index(START) + 1:-1]


# name, responder's arguments, settings, hosts: replies that must never
# count, in both cycles or the concurrent one alone
FALSE_ALIVE = [
    # The right identifier, sequence and cookie, from another address: the
    # reply of another instance whose identifier is the same (pids 65536
    # apart) to its own host.
    ("another host answers", ["--from", "10.213.7.4"], ["", "Parallel=4\n"]),
    # From the host asked, with the identifier and sequence, but not the
    # exchange's cookie: another instance's reply, or an earlier exchange's
    # late one across a wrap of the sequence.
    ("not this exchange's cookie", ["--spoil-cookie"], ["Parallel=4\n"]),
    # The very reply, after the exchange's time-out: the next try never
    # takes it for its own.
    ("after the time-out", ["--delay", "250"], ["", "Parallel=4\n"]),
]


@pytest.mark.parametrize("name,responder_args,settings", FALSE_ALIVE, ids=[c[0] for c in FALSE_ALIVE])
def test_no_reply_but_the_exchanges_own_answers_it(net, name, responder_args, settings):
    proc = responder(net, *responder_args)
    hosts = host_range(4) + [("a", "127.0.0.1")]
    try:
        for extra in settings:
            written = run_texts(net, hosts, f"PingTimeout=100\nPingRetryTimes=3\n{extra}", 13, count=3)
            answered = [m.group(1) for m in map(REPLY.match, written) if m]
            failed = [m.group(1) for m in map(NO_REPLY.match, written) if m]
            assert set(answered) == {"a"}, (extra, [w for w in written if not w.startswith("Ping Error h") and not w.startswith("Error Send")][:20])
            assert {"h0", "h1", "h2", "h3"} <= set(failed)
    finally:
        proc.kill()


@pytest.mark.heavy
def test_a_burst_of_late_replies_loses_none(net):
    # 2,000 hosts answering after 200 ms, 1,000 exchanges in flight: every
    # reply arrives within the time-out in a burst; none may be dropped or
    # judged unanswered.
    proc = responder(net, "--delay", "200")
    hosts = host_range(2000)
    try:
        with KorvaneService(ini(hosts, "PingTimeout=2000\nParallel=1000\n"), netns=net.monitor) as svc:
            svc.wait_running()
            cycles(svc, 3, 2000, timeout=120)
            drops = socket_drops(korvane_pid(svc))
            assert svc.stop() == 0
            written = texts(svc.workdir)
    finally:
        proc.kill()
    body = written[written.index(START) + 1:-1]
    assert [t for t in body if t.startswith("Ping Error")] == []
    assert len([t for t in body if REPLY.match(t)]) >= 3 * 2000
    assert drops == 0


class DnsServer:
    """A name server of the test's own on loopback: never answers, or
    answers "no such name" after a delay."""

    def __init__(self, net, delay):
        script = ("import socket,sys,time\n"
                  "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                  "s.bind(('127.0.0.53',53))\nprint('ready',flush=True)\n"
                  "d=float(sys.argv[1])\n"
                  "while True:\n"
                  "  q,a=s.recvfrom(512)\n"
                  "  if d<0: continue\n"
                  "  time.sleep(d)\n"
                  "  s.sendto(q[:2]+bytes([0x81,0x83])+q[4:6]+b'\\0\\0\\0\\0\\0\\0'+q[12:],a)\n")
        self.proc = net.run_in_monitor([sys.executable, "-c", script, str(delay)], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.conf = tempfile.NamedTemporaryFile("w", suffix=".conf")
        self.conf.write("nameserver 127.0.0.53\noptions timeout:30 attempts:1\n")
        self.conf.flush()
        os.chmod(self.conf.name, 0o644)
        self.setup = f"mount --bind {self.conf.name} /etc/resolv.conf"

    def close(self):
        self.proc.kill()
        self.conf.close()


# name, settings, hosts, a line every cycle must reach, how many times, name
# server delay (None: none)
# In the last three a look-up is still running when the process ends (the stop
# does not wait for it): under ThreadSanitizer they also show that it uses
# nothing the exit frees.
HANGS = [
    # Each try ends at once with the peer's host unreachable; a 16-bit try
    # counter never ended the turn.
    ("65,537 tries", "PingTimeout=1000\nPingRetryTimes=65537\nParallel=2\n",
     [("far", f"{UNREACHABLE}.1"), ("a", "127.0.0.1")], "a(127.0.0.1): bytes=", 1, None),
    # The longest time-out: the wait must not wrap into the past and spin.
    ("longest time-out", "PingTimeout=2147483647\nParallel=2\n",
     [("a", "127.0.0.1"), ("mute", f"{RANGE}.200.1")], "a(127.0.0.1): bytes=", 1, None),
    # The look-up fails while the cycle waits for a silent host.
    ("look-up failing at the wait", "PingTimeout=600\nParallel=2\n",
     [("mute", f"{RANGE}.200.1"), ("bad", "nowhere.test"), ("a", "127.0.0.1")], "Ping Error mute(", 2, 0.3),
    # A name server that never answers, with a 30 s resolver time-out.
    ("silent name server", "PingTimeout=100\nParallel=2\n",
     [("a", "127.0.0.1"), ("slow", "never.test")], "a(127.0.0.1): bytes=", 1, -1),
    # The same in the sequential cycle, whose stop would wait for the look-up.
    ("silent name server, sequential", "PingTimeout=100\n",
     [("a", "127.0.0.1"), ("slow", "never.test")], "a(127.0.0.1): bytes=", 1, -1),
]


@pytest.mark.parametrize("name,settings,hosts,reached,needed,dns", HANGS, ids=[c[0] for c in HANGS])
def test_no_setting_or_look_up_hangs_a_cycle_or_a_stop(net, name, settings, hosts, reached, needed, dns):
    server = DnsServer(net, dns) if dns is not None else None
    # A router that answers every request for the range with host unreachable
    # at once (the kernel's own would be rate-limited to one a second).
    router = net.run_in_peer([sys.executable, str(HERE / "icmp_router.py"), f"{UNREACHABLE}."],
                             stdout=subprocess.PIPE, text=True)
    assert router.stdout.readline().strip() == "ready"
    try:
        with KorvaneService(ini(hosts, settings), netns=net.monitor, setup=server.setup if server else "") as svc:
            svc.wait_running()
            # Reached twice: the first cycle did not hang (where cycles end).
            wait_for(svc.workdir, lambda t: sum(x.startswith(reached) for x in t) >= needed, timeout=180)
            pid = korvane_pid(svc)
            before = sum(int(x) for x in Path(f"/proc/{pid}/stat").read_text().split(") ")[1].split()[11:13])
            time.sleep(1)
            after = sum(int(x) for x in Path(f"/proc/{pid}/stat").read_text().split(") ")[1].split()[11:13])
            asked = time.monotonic()
            assert svc.stop() == 0
            took = time.monotonic() - asked
            assert texts(svc.workdir)[-1] == TERMINATED
    finally:
        router.kill()
        if server:
            server.close()
    # No spinning while it waits, no stop held by a look-up.
    if name != "65,537 tries":
        assert after - before < os.sysconf("SC_CLK_TCK") // 4
    # A stop held by a look-up would take the name server's 30 s; the bound
    # leaves a busy machine room. ThreadSanitizer waits a second more at the
    # exit while another thread (here the look-up) still runs, to catch what
    # races with the exit.
    allowed = 6.0 if os.environ.get("KORVANE_SANITIZER") == "thread" and dns is not None else 5.0
    assert took < allowed, f"the stop took {took:.2f} s"


def sniff_requests(ns, count):
    """The kernel's arrival stamps of the first count echo requests that reach
    loopback (the sniffer's own pace does not count)."""
    script = ("import socket,struct,sys\n"
              "s=socket.socket(socket.AF_INET,socket.SOCK_RAW,socket.IPPROTO_ICMP)\n"
              "s.setsockopt(socket.SOL_SOCKET,33,1<<24)\n"  # SO_RCVBUFFORCE
              "s.setsockopt(socket.SOL_SOCKET,35,1)\n"  # SO_TIMESTAMPNS
              "print('ready',flush=True)\nn=int(sys.argv[1]);t=[]\n"
              "while len(t)<n:\n"
              "  p,anc,_,_=s.recvmsg(2048,64)\n"
              "  if p[(p[0]&15)*4]!=8: continue\n"
              "  sec,nsec=struct.unpack('qq',anc[0][2][:16]);t.append(sec+nsec/1e9)\n"
              "print(t[0],t[-1],flush=True)\n")
    proc = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-c", script, str(count)],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    return proc


@pytest.mark.heavy
@pytest.mark.parametrize("rate", [2000, 5000])
def test_ping_rate_is_held(net, rate):
    hosts = [(f"l{i}", f"127.1.{i // 250}.{i % 250 + 1}") for i in range(2000)]
    sniffer = sniff_requests(net.monitor, 2000)
    try:
        with KorvaneService(ini(hosts, f"Parallel=100\nPingRate={rate}\n", detail=False),
                            netns=net.monitor) as svc:
            svc.wait_running()
            first, last = map(float, sniffer.communicate(timeout=60)[0].split())
            assert svc.stop() == 0
    finally:
        sniffer.kill()
    measured = 1999 / (last - first)
    assert abs(measured - rate) <= 0.05 * rate, f"{measured:.0f} requests/s for PingRate={rate}"


def test_an_ipv4_mapped_address_is_that_ipv4_address(net):
    hosts = [("m", "::ffff:127.0.0.1"), ("n", "::FFFF:7f00:2")]
    for extra in ("", "Parallel=2\n"):
        written = run_texts(net, hosts, extra, 2, count=2)
        assert written[:2] == [t for t in written[:2] if REPLY.match(t)], (extra, written)
        assert [REPLY.match(t).group(2) for t in written[:2]] == ["127.0.0.1", "127.0.0.2"]


@pytest.mark.heavy
def test_every_host_of_a_100000_host_list_is_read(net):
    hosts = "".join(f"host{i}=10.{i >> 16}.{(i >> 8) & 255}.{i & 255}\n" for i in range(100000))
    text = f"[Default]\nLogFilePath=.\nInterval=60\n[Hosts]\n{hosts}"
    with KorvaneService(text, netns=net.monitor) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: START in t, timeout=60)
        assert svc.stop() == 0
        written = texts(svc.workdir)
    assert "Ping Hosts:100000" in written
