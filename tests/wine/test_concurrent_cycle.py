# SPDX-License-Identifier: MIT
"""Parallel on Windows: the concurrent cycle with its select-based wait, in
the cross-built program file run as a service under Wine. Its reply lines
are the sequential cycle's: host by host in list order, each exchange
numbered as the sequential cycle numbers it, and the stop ends the cycle."""
import re

import pytest

from wine_harness import DRIVE_C, RUNNING, STOPPED, ServiceInstall, svcctl, wait_state, wine

# Interval 41589600 minutes is 1024 ms in 32 bits: a cycle every second.
SETTINGS = """[Default]
LogFilePath={logs}
Interval=41589600
PingTimeout=1000
LogDetail=True
Parallel=3
PingRate=1000
[Hosts]
a=127.0.0.1
b=127.0.0.2
c=localhost
d=127.0.0.3
"""
REPLY = re.compile(r" (?P<name>[a-d])\((?P<addr>[\d.]+)\): bytes=72 time(=|<1)\d+ ms TTL=\d+ "
                   r"icmp_seq=(?P<seq>\d+)$")


@pytest.fixture
def service():
    install = ServiceInstall("korvane-concurrent", SETTINGS)
    install.write_settings(DRIVE_C / "windows")
    yield install
    install.remove()
    (DRIVE_C / "windows" / "Korvane.ini").unlink(missing_ok=True)


def test_reply_lines_come_in_list_order_numbered_as_the_sequential_cycle_numbers_them(service):
    service.install()
    started = wine("sc", "start", "Korvane")
    assert started.returncode == 0, started.stdout + started.stderr
    wait_state(RUNNING)
    # Two whole cycles.
    service.wait_log(r"(?s)(icmp_seq=.*){8}")
    svcctl("stop")
    assert wait_state(STOPPED)["EXIT"] == 0
    log = service.log_text().splitlines()
    assert log[-1].endswith(" ========== Service-Execute Terminated.")
    replies = [REPLY.search(line) for line in log if "icmp_seq=" in line]
    assert all(replies), log
    addresses = {"a": "127.0.0.1", "b": "127.0.0.2", "c": "127.0.0.1", "d": "127.0.0.3"}
    for i, reply in enumerate(replies):
        assert reply["name"] == "abcd"[i % 4] and reply["addr"] == addresses[reply["name"]]
        assert int(reply["seq"]) == i
    assert not any("No Reply" in line or "Socket Error" in line for line in log)
