# SPDX-License-Identifier: MIT
"""The status pages' HTTP library (and the TLS library it brings) and the
history's SQLite are mapped only when HttpListen and HistoryFile ask for
them, through the real program file as a service: what its memory maps
hold for each combination of the two, and what happens when a library
the settings ask for cannot be loaded (it is hidden in the service's own
mount namespace): the pages fail the start naming the setting, the
history reports once and the cycles go on.

Interval=87903664 wraps to a 512 ms timer."""
# ctest-labels: quick
import re
import subprocess
import time
from pathlib import Path

import pytest

from korvane_harness import KorvaneService
from korvane_log import wait_for
from status_http import free_port, wait_json

FAST = 87903664
# A file name in the maps, by the library it is of.
LIBRARIES = {"http": "libmicrohttpd.so", "tls": "libgnutls.so", "sqlite": "libsqlite3.so"}


def ini(extra=""):
    return f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nLogDetail=True\n{extra}[Hosts]\nlo=127.0.0.1\n"


def mapped(pid):
    names = {Path(line.split()[-1]).name for line in Path(f"/proc/{pid}/maps").read_text().splitlines()
             if len(line.split()) >= 6}
    return {kind for kind, prefix in LIBRARIES.items() if any(name.startswith(prefix) for name in names)}


def library_file(prefix):
    """The file the loader finds for a library (its soname's link resolved)."""
    cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    found = re.search(rf"^\s*({re.escape(prefix)}\.\d+) .*=> (\S+)$", cache, re.M)
    assert found, f"{prefix} is not installed"
    return found.group(1), Path(found.group(2)).resolve()


def hidden(*prefixes):
    """A setup snippet that leaves the libraries empty in the service's own
    mount namespace: the loader finds a file too short to be one."""
    return "; ".join(f"mount --bind /dev/null {library_file(p)[1]}" for p in prefixes)


@pytest.mark.parametrize("pages, history, expected", [
    (False, False, set()),
    (True, False, {"http", "tls"}),
    (False, True, {"sqlite"}),
    (True, True, {"http", "tls", "sqlite"}),
])
def test_only_the_libraries_the_settings_ask_for_are_mapped(pages, history, expected):
    port = free_port()
    extra = (f"HttpListen=127.0.0.1:{port}\n" if pages else "") + ("HistoryFile=history.db\n" if history else "")
    with KorvaneService(ini(extra)) as svc:
        svc.wait_running()
        if pages:
            wait_json(port, "/api/v1/hosts", lambda d: d["cycles"] >= 1)
        wait_for(svc.workdir, lambda t: sum(line.startswith("lo(") for line in t) >= 2)
        # The history's writer loads its library on a thread of its own.
        deadline = time.monotonic() + 30
        while mapped(svc.pid) != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        assert mapped(svc.pid) == expected
        assert svc.stop() == 0


def test_pages_whose_library_cannot_be_loaded_fail_the_start_naming_the_setting():
    soname = library_file(LIBRARIES["http"])[0]
    listen = f"127.0.0.1:{free_port()}"
    with KorvaneService(ini(f"HttpListen={listen}\n"), setup=hidden(LIBRARIES["http"])) as svc:
        stopped = svc.wait_status("SERVICE_STOPPED")
        assert svc.wait_exit() == 1
        assert "SERVICE_RUNNING" not in [r.state for r in svc.reports()]
        prefix = f"Service failed to start: HttpListen={listen}: the HTTP library cannot be loaded ("
        [event] = [e.message for e in svc.events()]
        assert event.startswith(prefix) and soname in event and event.endswith(")"), event
        assert stopped.reason == event


def test_a_history_whose_library_cannot_be_loaded_is_reported_once_and_the_cycles_go_on():
    # Neither library is needed without the settings that ask for them.
    setup = hidden(LIBRARIES["http"], LIBRARIES["sqlite"])
    with KorvaneService(ini(), setup=setup) as svc:
        svc.wait_running()
        wait_for(svc.workdir, lambda t: sum(line.startswith("lo(") for line in t) >= 2)
        assert mapped(svc.pid) == set()
        assert svc.stop() == 0
        assert svc.events() == []
    soname = library_file(LIBRARIES["sqlite"])[0]
    with KorvaneService(ini("HistoryFile=history.db\n"), setup=setup) as svc:
        svc.wait_running()
        event = svc.wait_event(lambda e: "History file" in e.message)
        wait_for(svc.workdir, lambda t: sum(line.startswith("lo(") for line in t) >= 4)
        assert event.message.startswith("History file history.db cannot be written: the SQLite library cannot be loaded (")
        assert soname in event.message and event.message.endswith(")")
        assert [e.message for e in svc.events()] == [event.message]
        # Nothing is made on disk without the library.
        assert not (svc.workdir / "history.db").exists()
        assert svc.stop() == 0
