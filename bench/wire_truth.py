#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the concurrent cycle reports against what the wire did, through the
real program file in a network namespace of its own (tests/integration's
harness). Run by hand as root from the source tree:

    bench/wire_truth.py accuracy HOSTS CYCLES   round trips in the metrics
        against the kernel's own stamps of the same exchanges (a packet
        capture on the namespace's loopback): medians and 99th percentiles
    bench/wire_truth.py noreply HOSTS CYCLES    "No Reply" lines over that
        many cycles of answering loopback hosts with PingTimeout=10
    bench/wire_truth.py packaged RMEM_MAX HOSTS [PARALLEL [FPINGS]]
        a cycle of HOSTS hosts (one in 20 silent, 3 tries of 1 s,
        Parallel=PARALLEL, 1000 by default) run as the package runs it (a
        user of its own with ambient CAP_NET_RAW) with net.core.rmem_max set
        to RMEM_MAX for the run and restored after, against fping -r2 -t1000
        -B1 -i0 over the same list (split over FPINGS processes at once, 1
        by default); the peak resident memory of both (the program's up to
        the end of its first cycle, without MetricsFile)

KORVANE_BIN names the program file (default build/korvane). The cycle's wall
time is taken from the log: from its first host line to its last."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "integration"))
os.environ.setdefault("KORVANE_BIN", str(ROOT / "build" / "korvane"))

from korvane_harness import KorvaneService  # noqa: E402
from korvane_log import START, log_files, texts  # noqa: E402
from netns import TestNet  # noqa: E402
from test_metrics import samples  # noqa: E402
import test_wire_times  # noqa: E402

FAST = 87903664  # wraps to a 512 ms timer
RMEM_MAX = Path("/proc/sys/net/core/rmem_max")
TRIES = 3  # the packaged cycle's PingRetryTimes


def loopback_hosts(count):
    return [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(count)]


def ini(hosts, extra, parallel=1000):
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nParallel={parallel}\n{extra}[Hosts]\n" +
            "".join(f"h{i}={h}\n" for i, h in enumerate(hosts)))


def quantile(values, share):
    return values[min(len(values) - 1, int(share * len(values)))]


def metric_cycles(metrics, count, on_cycle, limit=600):
    """Calls on_cycle with the metrics file of each new cycle, count times (a
    file written before the first cycle ended holds no cycle)."""
    done, last, seen, began = 0, None, 0, time.monotonic()
    while done < count and time.monotonic() - began < limit:
        time.sleep(0.02)
        if not metrics.exists():
            continue
        stamp = metrics.stat().st_mtime_ns
        if stamp != last:
            last = stamp
            current = samples(metrics.read_text())
            cycles = next((v for (name, _), v in current.items() if name == "korvane_cycles_total"), 0)
            if cycles > seen:
                seen = cycles
                on_cycle(current)
                done += 1
    return done


def accuracy(count, cycles):
    hosts = loopback_hosts(count)
    with TestNet() as net, tempfile.TemporaryDirectory() as scratch:
        capture = subprocess.Popen(["ip", "netns", "exec", net.monitor, sys.executable, "-c",
                                    test_wire_times.CAPTURE, "lo"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True)
        assert capture.stdout.readline().strip() == "ready"
        metrics = Path(scratch) / "korvane.prom"
        shown = []

        def keep(current):
            shown.extend(v * 1000 for (name, _), v in current.items() if name == "korvane_host_rtt_seconds")

        with KorvaneService(ini(hosts, f"PingTimeout=1000\nMetricsFile={metrics}\n"), netns=net.monitor) as svc:
            svc.wait_running()
            metric_cycles(metrics, cycles, keep)
            svc.stop()
        out, _ = capture.communicate("", timeout=60)
    # On loopback the capture sees each request leave and come in: its
    # first sighting is the send.
    wire = sorted(ms for _, ms in json.loads(out))
    shown.sort()
    print(f"accuracy: {count} loopback hosts, {cycles} cycles: metrics median {statistics.median(shown):.4f} ms, "
          f"p99 {quantile(shown, .99):.4f} ms; kernel median {statistics.median(wire):.4f} ms, "
          f"p99 {quantile(wire, .99):.4f} ms ({len(shown)} and {len(wire)} round trips)")


def noreply(count, cycles):
    with TestNet() as net, tempfile.TemporaryDirectory() as scratch:
        metrics = Path(scratch) / "korvane.prom"
        with KorvaneService(ini(loopback_hosts(count), f"PingTimeout=10\nMetricsFile={metrics}\n"),
                            netns=net.monitor) as svc:
            svc.wait_running()
            done = metric_cycles(metrics, cycles, lambda _: None, limit=max(600, 12 * cycles))
            svc.stop()
            written = texts(svc.workdir)
    failed = sum(line.startswith("Ping Error") for line in written)
    print(f"noreply: {count} loopback hosts, PingTimeout=10: {done} cycles, {failed} \"No Reply\" lines")


def peak_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def fping_run(netns, lists):
    """Wall time of fping over each list at once, and the largest peak memory among them (KiB)."""
    began = time.monotonic()
    # Each fping's own peak, by time(1): a child forked from this process
    # would count this process's pages as its own until its exec.
    runs = [subprocess.Popen(["nsenter", f"--net=/run/netns/{netns}", "/usr/bin/time", "-f", "%M", "-o",
                              f"{listed}.kb", "fping", "-r2", "-t1000", "-B1", "-i0", "-q", "-f", str(listed)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for listed in lists]
    for run in runs:
        run.wait()
    wall = time.monotonic() - began
    # 1: some hosts unanswered; above 2 fping gave up, e.g. "not enough
    # sequence numbers available" over more than 65535 hosts in one process.
    failed = [run.returncode for run in runs if run.returncode > 2]
    if failed:
        sys.exit(f"fping failed (exit {failed[0]}): give it more processes (FPINGS)")
    return wall, max(int(Path(f"{listed}.kb").read_text().split()[-1]) for listed in lists)


def cycle_wall(work, count, limit=600):
    """Seconds from the first line after the cycle's start line to the
    count-th after it. Each look reads only what the log gained since the last one:
    reading the whole log at every look (7 MB at 100,000 hosts) took most
    of a core of the machine away from the program being measured, which
    fping's run never pays, and made the looks themselves 0.1 s apart."""
    deadline = time.monotonic() + limit
    # Before the start line: what was read; after it: the line ends counted
    # (the start line's own first) and the unfinished line's text.
    text, offset, ends, began = "", 0, None, None
    while True:
        assert time.monotonic() < deadline, f"the cycle did not end within {limit} s"
        files = log_files(work)
        if files:
            with open(files[-1], "rb") as log:
                log.seek(offset)
                gained = log.read()
            offset += len(gained)
            text += gained.decode("latin-1")
            if ends is None and START in text:
                text, ends = text[text.index(START):], 0
            if ends is not None:
                cut = text.rfind("\r\n")
                if cut >= 0:
                    ends += text.count("\r\n", 0, cut + 2)
                    text = text[cut + 2:]
                if began is None and ends - 1 >= 1:
                    began = time.monotonic()
                if ends - 1 >= count:
                    return time.monotonic() - began
        time.sleep(0.01)


def packaged(rmem_max, count, parallel=1000, fpings=1):
    import test_least_privilege
    before = RMEM_MAX.read_text().strip()
    binary = os.path.realpath(os.environ["KORVANE_BIN"])
    scratch = Path(tempfile.mkdtemp())
    os.chmod(scratch, 0o755)
    try:
        program, uid = test_least_privilege.starter_of(scratch, "a user of its own with ambient CAP_NET_RAW")
        os.environ["KORVANE_BIN"] = program
        RMEM_MAX.write_text(rmem_max)
        with TestNet() as net:
            # The silent hosts only inside the namespace, routed to its peer.
            subprocess.run(["ip", "-n", net.monitor, "route", "add", "198.19.0.0/16", "via", net.peer_ip], check=True)
            hosts, silent = [], 0
            for i in range(count):
                if i % 20 == 19:
                    hosts.append(f"198.19.{silent // 250}.{silent % 250 + 1}")
                    silent += 1
                else:
                    hosts.append(f"127.{1 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}")
            work = scratch / "work"
            work.mkdir(mode=0o755)
            os.chown(work, uid, uid)
            (work / "Korvane.ini").write_text(ini(hosts, f"LogDetail=True\nPingTimeout=1000\nPingRetryTimes={TRIES}\n",
                                                  parallel))
            with KorvaneService(netns=net.monitor, workdir=work) as svc:
                svc.wait_running()
                # From the cycle's first host line (the first host answers at
                # once) to its last, within the log's polling (10 ms). A
                # silent host writes a "No Reply" line for each try: counting
                # only to the number of hosts ended some 9% of them early.
                wall = cycle_wall(work, count - silent + TRIES * silent)
                memory = peak_kb(test_wire_times.program_pid(svc, binary))
                banner = [line for line in texts(work) if line.startswith("Parallel:")]
                svc.stop()
            lists = []
            for part in range(fpings):
                lists.append(scratch / f"list{part}")
                lists[-1].write_text("\n".join(hosts[part::fpings]) + "\n")
            fping, fping_kb = fping_run(net.monitor, lists)
    finally:
        RMEM_MAX.write_text(before)
        shutil.rmtree(scratch)
    print(f"packaged: rmem_max {rmem_max}, {count} hosts ({silent} silent), Parallel={parallel}: cycle {wall:.2f} s, "
          f"fping ({fpings} processes) {fping:.2f} s, ratio {wall / fping:.2f}; peak memory {memory / 1024:.1f} MiB, "
          f"fping {fping_kb / 1024:.1f} MiB (each), ratio {memory / max(fping_kb, 1):.2f}; banner {banner}")


if __name__ == "__main__":
    kind, first, second, rest = sys.argv[1], sys.argv[2], sys.argv[3], [int(x) for x in sys.argv[4:]]
    if kind == "accuracy":
        accuracy(int(first), int(second))
    elif kind == "noreply":
        noreply(int(first), int(second))
    elif kind == "packaged":
        packaged(first, int(second), *rest)
    else:
        sys.exit(__doc__)
