# SPDX-License-Identifier: MIT
"""The whole job, through the real program file as a service: hosts pinged
in turn with real ICMP, answers and silences logged, alerts for silent
hosts, failures of a cycle logged, and the stop that never races a cycle.

Test hosts live in network namespaces that each test makes (netns.TestNet);
the service runs in the monitor namespace. Interval=87903664 wraps to a
512 ms timer."""
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from korvane_harness import KorvaneService, korvane_bin
from korvane_log import STAMP, START, TERMINATED, lines, texts, wait_for
from netns import TestNet

HERE = Path(__file__).resolve().parent
FAST = 87903664  # minutes x 60000 wraps to 512 ms
FASTER = 78096822  # wraps to 64 ms

REPLY = re.compile(r"\A(?P<name>[^()]+)\((?P<addr>[\d.]+)\): bytes=(?P<bytes>\d+) "
                   r"time(?P<sep>=|<1)(?P<ms>\d+) ms TTL=(?P<ttl>\d+) icmp_seq=(?P<seq>\d+)\Z")
NOT_FOUND = " Not Found or Messenger service Not execute. Result:2273"


def ini(hosts, *, detail=True, retry=1, timeout=1000, message_to=(), interval=FAST):
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    to_lines = "".join(f"r{i}={who}\n" for i, who in enumerate(message_to))
    return (f"[Default]\nLogFilePath=.\nInterval={interval}\nPingRetryTimes={retry}\n"
            f"PingTimeout={timeout}\nLogDetail={detail}\n"
            f"[MessageTo]\n{to_lines}[Hosts]\n{host_lines}")


def cycle_texts(all_texts):
    """What the cycles wrote: the lines between the start line and the
    termination line (or the end)."""
    begin = all_texts.index(START) + 1
    end = all_texts.index(TERMINATED) if TERMINATED in all_texts else len(all_texts)
    return all_texts[begin:end]


def failure(name, host):
    return f"Ping Error {name}({host}) No Reply or Packet Lost."


def stop_and_read(svc):
    assert svc.stop() == 0
    result = texts(svc.workdir)
    assert result[-1] == TERMINATED
    assert result.count(TERMINATED) == 1
    return cycle_texts(result)


def test_empty_host_list_cycles_write_nothing():
    with KorvaneService(ini([])) as svc:
        svc.wait_running()
        time.sleep(1.3)  # two ticks of the 512 ms timer
        assert stop_and_read(svc) == []


def test_loopback_answers_with_reply_lines_only_with_detail():
    with KorvaneService(ini([("lo", "127.0.0.1"), ("me", "localhost")])) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: sum(1 for x in t if x.startswith("me(")) >= 2)
        written = stop_and_read(svc)
    matches = [REPLY.match(t) for t in written]
    assert all(matches), written
    assert [m["name"] for m in matches[:4]] == ["lo", "me", "lo", "me"]
    for m in matches:
        assert m["addr"] == "127.0.0.1"
        assert m["bytes"] == "72"
        assert m["ttl"] == "64"
        # Round trips under a millisecond keep the number after "<1".
        assert (m["sep"], m["ms"] == "0") in (("<1", True), ("=", False))
    # One exchange per answered host: sequences count up by one.
    sequences = [int(m["seq"]) for m in matches]
    assert sequences == list(range(sequences[0], sequences[0] + len(sequences)))


def test_without_detail_answered_hosts_write_nothing():
    with TestNet() as net:
        net.silence_peer()
        hosts = [("lo", "127.0.0.1"), ("dead", net.peer_ip)]
        with KorvaneService(ini(hosts, detail=False, timeout=200), netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: t.count(failure("dead", net.peer_ip)) >= 2)
            written = stop_and_read(svc)
    assert set(written) == {failure("dead", net.peer_ip)}


def test_silent_host_three_failures_then_one_alert_per_recipient():
    with TestNet() as net:
        net.silence_peer()
        hosts = [("gw", net.peer_ip), ("lo", "127.0.0.1")]
        settings = ini(hosts, retry=3, timeout=300, message_to=("ghost", "  spook "))
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: any(x.startswith("lo(") for x in t))
            written = stop_and_read(svc)
    assert written[:6] == [failure("gw", net.peer_ip)] * 3 + [
        "Error SendMessage. ghost" + NOT_FOUND,
        "Error SendMessage. spook" + NOT_FOUND,
    ] + written[5:6]
    assert REPLY.match(written[5])


def test_host_answering_the_second_exchange_gets_no_alert_and_no_third_try():
    with TestNet() as net:
        net.silence_peer()
        responder = net.run_in_peer([sys.executable, str(HERE / "icmp_responder.py"), "2"],
                                    stdout=subprocess.PIPE, text=True)
        assert responder.stdout.readline().strip() == "ready"
        settings = ini([("flaky", net.peer_ip)], retry=3, timeout=1000, message_to=("ghost",))
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: any(x.startswith("flaky(") for x in t))
            written = stop_and_read(svc)
    assert written[0] == failure("flaky", net.peer_ip)
    reply = REPLY.match(written[1])
    assert reply and reply["addr"] == net.peer_ip and reply["bytes"] == "72"
    # The next cycle (if one began before the stop) starts over the same way.
    assert not any(t.startswith("Error SendMessage.") for t in written)


def test_unresolvable_third_host_ends_every_cycle_there():
    hosts = [("a", "127.0.0.1"), ("b", "127.0.0.2"), ("c", "no-such-host.invalid"), ("d", "127.0.0.3")]
    with TestNet() as net:
        settings = ini(hosts, retry=2, message_to=("ghost",))
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            wait_for(svc.workdir, lambda t: sum(1 for x in t if x.startswith("Socket Error # ")) >= 2)
            all_lines = lines(svc.workdir)
            assert svc.stop() == 0
    begin = [t for _, t in all_lines].index(START) + 1
    cycle = all_lines[begin:begin + 4]
    assert [t for _, t in cycle[:2]] and REPLY.match(cycle[0][1])["name"] == "a"
    assert REPLY.match(cycle[1][1])["name"] == "b"
    # The socket error's message takes two lines, the second without a stamp.
    assert re.fullmatch(r"Socket Error # 1100[1-4]", cycle[2][1]) and cycle[2][0]
    assert cycle[3] == (None, "")
    # The next cycle starts again with the first host; d is never pinged.
    assert REPLY.match(all_lines[begin + 4][1])["name"] == "a"
    everything = [t for _, t in all_lines]
    assert not any(t.startswith("d(") or "(127.0.0.3)" in t for t in everything)
    assert not any(t.startswith("Error SendMessage.") for t in everything)


def _foreign_traffic(stop, target="127.0.0.1"):
    """Another process pinging: echo requests with a foreign identifier, so
    the kernel's replies reach every raw ICMP socket of the namespace."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    seq = 0
    while not stop.is_set():
        seq = (seq + 1) & 0xFFFF
        body = struct.pack("!BBHHH", 8, 0, 0, 0xBEEF, seq) + b"\x45" * 44
        total = sum(struct.unpack("!26H", body))
        total = (total >> 16) + (total & 0xFFFF)
        total += total >> 16
        packet = body[:2] + struct.pack("!H", ~total & 0xFFFF) + body[4:]
        sock.sendto(packet, (target, 0))
        time.sleep(0.005)
    sock.close()


def test_unreachable_answers_and_foreign_traffic_change_no_verdict():
    with TestNet() as net:
        net.silence_peer()
        hosts = [("gone", net.absent_ip), ("mute", net.peer_ip)]
        settings = ini(hosts, timeout=5000, message_to=("ghost",))
        stop = threading.Event()
        pinger = threading.Thread(target=subprocess.run, args=(
            ["ip", "netns", "exec", net.monitor, sys.executable, "-c",
             "import sys; sys.path.insert(0, sys.argv[1]); import test_ping_cycle as t, threading, time;"
             "e = threading.Event(); threading.Timer(float(sys.argv[2]), e.set).start(); t._foreign_traffic(e)",
             str(HERE), "20"],), daemon=True)
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            pinger.start()
            wait_for(svc.workdir, lambda t: t.count("Error SendMessage. ghost" + NOT_FOUND) >= 2,
                     timeout=60)
            written = stop_and_read(svc)
        stop.set()
    assert written[:4] == [
        failure("gone", net.absent_ip), "Error SendMessage. ghost" + NOT_FOUND,
        failure("mute", net.peer_ip), "Error SendMessage. ghost" + NOT_FOUND,
    ]


def test_stop_during_an_unlimited_wait_ends_at_once_with_the_termination_line_last():
    with TestNet() as net:
        net.silence_peer()
        settings = ini([("mute", net.peer_ip)], timeout=-2, message_to=("ghost",))
        with KorvaneService(settings, netns=net.monitor) as svc:
            svc.wait_running()
            time.sleep(1.2)  # the first cycle is waiting without limit now
            began = time.monotonic()
            assert svc.stop() == 0
            took = time.monotonic() - began
            written = texts(svc.workdir)
    assert written[-2:] == [START, TERMINATED]
    assert took < 10, "the stop must not wait for the unlimited wait"


def test_cycles_go_on_while_paused():
    with KorvaneService(ini([("lo", "127.0.0.1")])) as svc:
        svc.wait_running()
        svc.signal(signal.SIGTSTP)
        svc.wait_status("SERVICE_PAUSED")
        before = len(texts(svc.workdir))
        wait_for(svc.workdir, lambda t: len(t) >= before + 2)
        assert svc.stop() == 0



def _texts_inside(pid, log_dir):
    """The log's texts as the service sees them: the tmpfs that holds them
    exists only inside the service's mount namespace."""
    out = subprocess.run(["nsenter", "-t", str(pid), "-m", "sh", "-c", f"cat {log_dir}/Korvane*.LOG"],
                         capture_output=True, check=True).stdout.decode("latin-1")
    return [STAMP.sub("", line) for line in out.split("\r\n")[:-1]]


def _wait_inside(pid, log_dir, predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while not predicate(_texts_inside(pid, log_dir)):
        assert time.monotonic() < deadline, _texts_inside(pid, log_dir)
        time.sleep(0.05)


def test_a_full_disk_never_ends_monitoring(tmp_path):
    """When even the cycle's error message cannot be logged, the failure goes
    to the event log under the program file's name and the cycles go on; the
    log comes back once there is room again."""
    logs = tmp_path / "logs"
    logs.mkdir()
    # Long lines and short cycles fill the last page of the file quickly.
    label = "lo" + "o" * 200
    settings = ini([(label, "127.0.0.1")], interval=FASTER).replace("LogFilePath=.", f"LogFilePath={logs}")
    with KorvaneService(settings, setup=f"mount -t tmpfs -o size=64k,mode=0755 tmpfs {logs}") as svc:
        svc.wait_running()
        _wait_inside(svc.pid, logs, lambda t: any(x.startswith(label) for x in t))
        subprocess.run(["nsenter", "-t", str(svc.pid), "-m", "sh", "-c",
                        f"dd if=/dev/zero of={logs}/fill bs=4k 2>/dev/null; true"], check=True)
        program = Path(korvane_bin()).name
        svc.wait_event(lambda e: e.tag == program and e.message == "Disk full", timeout=30)
        # Still ticking: the next cycle fails the same way and reports again.
        count = len(svc.events())
        svc.wait_event(lambda e: len(svc.events()) > count, timeout=30)
        subprocess.run(["nsenter", "-t", str(svc.pid), "-m", "rm", f"{logs}/fill"], check=True)
        before = len(_texts_inside(svc.pid, logs))
        _wait_inside(svc.pid, logs, lambda t: len(t) > before and t[-1].startswith(label))
        assert svc.stop() == 0
