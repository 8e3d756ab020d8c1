#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak resident memory of the real program file over a list of loopback
hosts (all answering, in a network namespace of the tests' own), against
fping over the same list. Run by hand as root from the source tree:

    bench/memory_peak.py HOSTS [CYCLES [EXTRA_SETTING ...]]

runs the concurrent cycle (Parallel=1000, LogDetail=True) for CYCLES cycles
(2 by default) three ways: plain, with MetricsFile, and with the extra
settings given (e.g. PingCount=2 MetricsFile=) and prints, for each, the
peak (VmHWM) and, at the end, the resident memory split into anonymous and
file-backed pages, and the metrics file's size; then fping -r2 -t1000 -B1
-i0 -q's peak by time(1) inside the namespace.

KORVANE_BIN names the program file (default build/korvane)."""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "integration"))
os.environ.setdefault("KORVANE_BIN", str(ROOT / "build" / "korvane"))

from korvane_harness import KorvaneService  # noqa: E402
from korvane_log import wait_for  # noqa: E402
from netns import TestNet  # noqa: E402
import test_wire_times  # noqa: E402

FAST = 87903664  # wraps to a 512 ms timer


def hosts_of(count):
    return [f"127.{1 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}" for i in range(count)]


def status_kb(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("VmHWM", "VmRSS", "RssAnon", "RssFile", "RssShmem"):
            fields[name] = int(rest.split()[0])
    return fields


def program_run(net, hosts, cycles, settings):
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch) / "work"
        work.mkdir()
        extra = "".join(f"{s.replace('@', scratch)}\n" for s in settings)
        ini = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nParallel=1000\nLogDetail=True\nPingTimeout=1000\n"
               f"{extra}[Hosts]\n" + "".join(f"h{i}={h}\n" for i, h in enumerate(hosts)))
        (work / "Korvane.ini").write_text(ini)
        with KorvaneService(netns=net.monitor, workdir=work) as svc:
            svc.wait_running()
            # A cycle ends with the last host's line.
            last = f"h{len(hosts) - 1}("
            wait_for(work, lambda t: sum(line.startswith(last) for line in t) >= cycles, timeout=900)
            pid = test_wire_times.program_pid(svc, os.path.realpath(os.environ["KORVANE_BIN"]))
            time.sleep(0.5)  # the last publication's write
            memory = status_kb(pid)
            svc.stop()
        files = [p for p in Path(scratch).glob("*.prom")]
        return memory, (files[0].stat().st_size if files else 0)


def fping_kb(net, hosts):
    with tempfile.TemporaryDirectory() as scratch:
        listed = Path(scratch) / "list"
        listed.write_text("\n".join(hosts) + "\n")
        out = Path(scratch) / "kb"
        subprocess.run(["nsenter", f"--net=/run/netns/{net.monitor}", "/usr/bin/time", "-f", "%M", "-o", str(out),
                        "fping", "-r2", "-t1000", "-B1", "-i0", "-q", "-f", str(listed)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read_text().split()[-1])


def main():
    count = int(sys.argv[1])
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    extra = sys.argv[3:]
    hosts = hosts_of(count)
    runs = [("plain", []), ("MetricsFile", ["MetricsFile=@/korvane.prom"])]
    if extra:
        runs.append((" ".join(extra), extra))
    with TestNet() as net:
        fping = fping_kb(net, hosts)
        for name, settings in runs:
            memory, size = program_run(net, hosts, cycles, settings)
            print(f"{count} hosts, {cycles} cycles, {name}: peak {memory['VmHWM'] / 1024:.1f} MiB "
                  f"(ratio to fping {memory['VmHWM'] / fping:.2f}); at the end resident {memory['VmRSS'] / 1024:.1f}"
                  f" MiB: anonymous {memory['RssAnon'] / 1024:.1f}, file-backed {memory['RssFile'] / 1024:.1f}; "
                  f"metrics file {size / 1048576:.2f} MiB", flush=True)
        print(f"fping -r2 -t1000 -B1 -i0 over the same list: peak {fping / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
