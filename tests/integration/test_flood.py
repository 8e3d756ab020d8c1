# SPDX-License-Identifier: MIT
"""A foreign ICMP flood on loopback never makes a host look silent: the
real program cycles over a few hundred loopback hosts in a namespace that the
test makes, while a generator in the same namespace floods it with other
processes' echo traffic and forged unreachables (bounded in time and count).
Interval=87903664 wraps to a 512 ms timer."""
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from korvane_harness import KorvaneService, korvane_bin
from korvane_log import texts, wait_for
from netns import TestNet

HERE = Path(__file__).resolve().parent
FAST = 87903664
HOSTS = [(f"h{i}", f"127.0.{i // 250}.{i % 250 + 1}") for i in range(300)]
CYCLES = 8
# How long the cycles under the flood take is the CPU the machine gives the
# program and the flood: on a busy one, far more than on an idle one. The
# flood outlasts the generous wait, and the test ends it itself.
FLOOD_SECONDS = 600
WAIT_SECONDS = 300


def ini(hosts, extra=""):
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=1000\n"
            f"LogDetail=True\n{extra}[Hosts]\n{host_lines}")


def program_pid(root):
    """The program file's process at or below root (the harness wraps it)."""
    program = os.path.realpath(korvane_bin())
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry.name))
    todo = [root]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == program:
                return pid
        except OSError:
            pass
        todo.extend(children.get(pid, []))
    raise AssertionError("the program's process was not found")


def replies(all_texts):
    return sum(1 for t in all_texts if " bytes=72 " in t)


# The sequential cycle, and the concurrent one on its shared socket.
@pytest.mark.parametrize("extra", ["", "Parallel=64\n"], ids=["sequential", "concurrent"])
def test_a_foreign_flood_never_makes_a_host_look_silent(extra):
    with TestNet() as net, KorvaneService(ini(HOSTS, extra), netns=net.monitor) as svc:
        svc.wait_running()
        before = replies(wait_for(svc.workdir, lambda t: replies(t) >= len(HOSTS)))
        identifier = program_pid(svc.pid) & 0xFFFF
        flood = net.run_in_monitor(
            [sys.executable, str(HERE / "icmp_flood.py"), str(identifier), str(FLOOD_SECONDS), "50000000",
             *[address for _, address in HOSTS[:64]]],
            stdout=subprocess.PIPE, text=True)
        assert flood.stdout.readline().strip() == "ready"
        flooded_from = time.monotonic()
        # Replies keep coming: whole cycles go by while the flood runs.
        wait_for(svc.workdir, lambda t: replies(t) >= before + CYCLES * len(HOSTS), timeout=WAIT_SECONDS,
                 what="replies under the flood")
        still_flooding = flood.poll() is None
        flood.terminate()
        flood.wait(timeout=10)
        seconds = time.monotonic() - flooded_from
        assert svc.stop() == 0
        written = texts(svc.workdir)
    assert still_flooding, "the flood ended before the cycles did"
    failures = [t for t in written if "No Reply" in t]
    assert failures == [], f"{len(failures)} false failures in {seconds:.1f} s of flood: {failures[:5]}"
