# SPDX-License-Identifier: MIT
"""Shard=i/N in the real program file: the banner tells the shard and how
many hosts it took, the cycle pings only those, and a value that is no
shard fails the start with one event naming it and the settings file.

FNV-1a 64 mod 3 of the tops' labels: core 0, router 1, host01 2. Hosts are
loopback addresses. Interval=87903664 wraps to a 512 ms timer."""
import re
import signal
import time

import pytest

from korvane_harness import TIMEOUT, KorvaneService
from korvane_log import START, texts, wait_for

FAST = 87903664
C_LOCALE = {"LC_ALL": "C"}
HOSTS = [("core", "127.0.0.1"), ("router", "127.0.0.2"), ("behind", "127.0.0.3"), ("host01", "127.0.0.4")]


def ini(shard):
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nLogDetail=True\n{shard}"
            "MetricsFile=korvane.prom\n[Hosts]\n" + "".join(f"{n}={a}\n" for n, a in HOSTS) +
            "[Parents]\nbehind=ROUTER\n")


def metrics_hosts(path):
    text = path.read_text() if path.exists() else ""
    return sorted(set(re.findall(r'^korvane_host_up\{name="(\w+)"', text, re.M)))


@pytest.mark.parametrize("shard, taken", [
    (2, ["router", "behind"]),
    (3, ["host01"]),
])
def test_the_shard_pings_its_share_and_says_so(shard, taken):
    with KorvaneService(ini(f"Shard= {shard}/3 \n"), env=C_LOCALE) as svc:
        svc.wait_running()
        path = svc.workdir / "korvane.prom"
        deadline = time.monotonic() + TIMEOUT
        while "korvane_cycles_total 2" not in (path.read_text() if path.exists() else ""):
            assert time.monotonic() < deadline, "no second cycle"
            time.sleep(0.05)
        assert svc.stop() == 0
        assert svc.events() == []
        lines = texts(svc.workdir)
        published = metrics_hosts(path)
    banner = lines[:lines.index(START)]
    addresses = dict(HOSTS)
    assert banner[-2 - len(taken):] == [f"Shard:{shard}/3 ({len(taken)} of 4 hosts)", f"Ping Hosts:{len(taken)}"] + \
        [f"{name} {addresses[name]}" for name in taken]
    assert published == sorted(taken)
    others = [name for name, _ in HOSTS if name not in taken]
    cycles = lines[lines.index(START):]
    assert not [line for line in cycles if any(name in line or addresses[name] in line for name in others)]


@pytest.mark.parametrize("value", ["0/3", "4/3", "text"])
def test_a_value_that_is_no_shard_fails_the_start(value):
    with KorvaneService(ini(f"Shard={value}\n"), env=C_LOCALE) as svc:
        stopped = svc.wait_status("SERVICE_STOPPED")
        assert svc.wait_exit() == 1
        assert "SERVICE_RUNNING" not in [r.state for r in svc.reports()]
        text = (f"Service failed to start: Shard={value} is not a shard (i/N: N at least 1, i from 1 to N): "
                f"{svc.workdir / 'Korvane.ini'}")
        assert [(e.tag, e.message) for e in svc.events()] == [("Korvane", text)]
        assert stopped.reason == text
        assert (stopped.fields["X_KORVANE_EXIT_CODE"], stopped.fields["X_KORVANE_SERVICE_EXIT_CODE"]) == ("1066", "1")
        assert list(svc.workdir.glob("*.LOG")) == []


REPLY = re.compile(r"\A(?P<name>\w+)\((?P<addr>[\d.:a-f]+)\): bytes=\d+ ")
RELOADED = "---------- Settings reloaded."


def pinged(lines):
    return [(m["name"], m["addr"]) for m in map(REPLY.match, lines) if m]


def test_the_concurrent_cycle_pings_each_host_of_the_share_at_its_own_value_across_a_reload():
    # Values of every kind, so that a host given another's value would
    # answer from the wrong address; the reload swaps the two taken ones.
    def settings(values):
        return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nLogDetail=True\nParallel=2\n"
                "Shard=2/3\n[Hosts]\n" + "".join(f"{n}={values[n]}\n" for n, _ in HOSTS) +
                "[Parents]\nbehind=ROUTER\n")
    values = {"core": "localhost", "router": "::1", "behind": "127.0.0.3", "host01": "0:0::1"}
    swapped = dict(values, router="127.0.0.3", behind="::1")
    with KorvaneService(settings(values), env=C_LOCALE) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: len(pinged(t)) >= 4, what="two cycles")
        (svc.workdir / "Korvane.ini").write_text(settings(swapped))
        svc.signal(signal.SIGHUP)
        wait_for(svc.workdir, lambda t: RELOADED in t and len(pinged(t[t.index(RELOADED):])) >= 4,
                 what="two cycles after the reload")
        assert svc.stop() == 0
        written = texts(svc.workdir)
    at = written.index(RELOADED)
    assert set(pinged(written[:at])) == {("router", "::1"), ("behind", "127.0.0.3")}
    assert set(pinged(written[at:])) == {("router", "127.0.0.3"), ("behind", "::1")}
