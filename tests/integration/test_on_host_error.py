# SPDX-License-Identifier: MIT
"""OnHostError: what a host whose look-up or send fails does to the cycle.
Without the setting (or with Stop) the error ends the cycle at that host, in
both cycles; with Continue the host's turn ends with its error logged under
its label, it counts as unanswered (metrics, alert) and the hosts after it
are pinged. The real program file in a namespace of the test's own: the
look-up of a .invalid name fails there at once, and a send into a blackhole
route fails with 10022. Interval=87903664 wraps to a 512 ms timer."""
import re

import pytest

from korvane_harness import KorvaneService
from korvane_log import START, TERMINATED, texts, wait_for
from netns import TestNet
from test_metrics import host, wait_for_metrics

FAST = 87903664
HOLE = "198.19.0.5"
FAILING = {
    # Not found, or no resolver reachable from the namespace: 11001 or 11002.
    "gone": ("no-such-host.invalid", r"Socket Error # 1100[12]"),
    "hole": (HOLE, r"Socket Error # 10022"),
}
ROUND_TRIP = re.compile(r" time(=|<1)\d+ ms ")


@pytest.fixture(scope="module")
def net():
    with TestNet() as made:
        made.route("blackhole", f"{HOLE}/32")
        yield made


def cycles(all_texts):
    """The texts after the banner, cut at each cycle's first host."""
    body = [ROUND_TRIP.sub(" time ms ", t) for t in all_texts[all_texts.index(START) + 1:]]
    if body and body[-1] == TERMINATED:
        body.pop()
    starts = [i for i, t in enumerate(body) if t.startswith("a(127.0.0.1): ")]
    return [body[b:e] for b, e in zip(starts, starts[1:])]


def run(net, setting, parallel, failing, metrics=None):
    hosts = [("a", "127.0.0.1"), (failing, FAILING[failing][0]), ("b", "127.0.0.2")]
    host_lines = "".join(f"{name}={value}\n" for name, value in hosts)
    extra = setting + (f"Parallel={parallel}\n" if parallel > 1 else "")
    if metrics:
        extra += f"MetricsFile={metrics}\n"
    ini = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=2\nPingTimeout=1000\n"
           f"LogDetail=True\n{extra}[MessageTo]\nr=ghost\n[Hosts]\n{host_lines}")
    with KorvaneService(ini, netns=net.monitor) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: START in t and len(cycles(t)) >= 2, timeout=60)
        got = (wait_for_metrics(svc.workdir / metrics, lambda s: s.get(("korvane_cycles_total", ())) >= 2)
               if metrics else None)
        assert svc.stop() == 0
        all_texts = texts(svc.workdir)
    assert all_texts[-1] == TERMINATED
    return all_texts, cycles(all_texts), got


# setting, whether the cycle goes on past the failing host, the banner's line
SETTINGS = [
    ("", False, None),
    ("OnHostError=Stop\n", False, None),
    ("OnHostError=sideways\n", False, None),
    ("OnHostError=continue\n", True, "OnHostError:Continue"),
]


@pytest.mark.parametrize("parallel", [1, 3], ids=["sequential", "concurrent"])
@pytest.mark.parametrize("failing", sorted(FAILING))
@pytest.mark.parametrize("setting,goes_on,banner", SETTINGS, ids=["absent", "Stop", "other", "Continue"])
def test_a_failing_host_ends_the_cycle_or_only_its_turn(net, setting, goes_on, banner, failing, parallel):
    value, error = FAILING[failing]
    all_texts, [first, *_], _ = run(net, setting, parallel, failing)
    head = all_texts[:all_texts.index(START)]
    assert [t for t in head if t.startswith("OnHostError")] == ([banner] if banner else [])
    assert first[0].startswith("a(127.0.0.1): bytes=72 ")
    if not goes_on:
        # The error's own text, unaltered; nothing of the host after it.
        assert re.fullmatch(error, first[1]), first
        assert not any(t.startswith(("b(", "Error SendMessage")) for t in first), first
        return
    # The error names the host and keeps its own text (the message's second
    # line follows unstamped); one try only; the alert; then the next host.
    assert re.fullmatch(re.escape(f"Ping Error {failing}({value}) ") + error, first[1]), first
    assert not first[2].startswith(("Ping Error", "Socket Error")), first
    at_b = next(i for i, t in enumerate(first) if t.startswith("b("))
    assert any(t.startswith("Error SendMessage. ghost") for t in first[2:at_b]), first
    assert first[at_b].startswith("b(127.0.0.2): bytes=72 ")
    assert at_b == len(first) - 1


@pytest.mark.parametrize("parallel", [1, 3], ids=["sequential", "concurrent"])
def test_continue_counts_the_failing_hosts_unanswered_in_the_metrics(net, parallel):
    _, _, got = run(net, "OnHostError=Continue\n", parallel, "gone", metrics="korvane.prom")
    gone = host("gone", "no-such-host.invalid")
    b = host("b", "127.0.0.2")
    assert got[("korvane_host_up", gone)] == 0
    assert got[("korvane_host_exchanges_total", gone + (("result", "unanswered"),))] >= 1
    assert got[("korvane_host_up", b)] == 1
