# SPDX-License-Identifier: MIT
"""The activity log of the real program file run as a service: the banner,
the start line and the termination line, the day's file continued by a
second start, no line lost to a kill -9, and the starts that must fail."""
# ctest-labels: quick
import os
import re
import shutil
import signal
import stat
import subprocess
import time

import pytest

from korvane_harness import TIMEOUT, KorvaneService

# Stamps in the C locale's forms: ISO date, then the 24-hour time unless it
# is exactly midnight.
STAMP = re.compile(rb"\A\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)? ")
C_LOCALE = {"LC_ALL": "C"}
START = b"---------- Pinging Start."
TERMINATED = b"========== Service-Execute Terminated."


def ini(log_dir, *, interval=0, detail=True, hosts="", message_to=""):
    # Interval 0: the timer never ticks, so the log holds only what the
    # lifecycle writes.
    return (f"[Default]\nLogFilePath={log_dir}\nInterval={interval}\nPingRetryTimes=2\n"
            f"PingTimeout=750\nLogDetail={detail}\n[MessageTo]\n{message_to}[Hosts]\n{hosts}")


def log_files(log_dir):
    return sorted(log_dir.glob("Korvane*.LOG"))


def log_bytes(log_dir):
    # Normally one file; two when the run crossed midnight.
    return b"".join(path.read_bytes() for path in log_files(log_dir))


def texts(content):
    """The lines' texts without their stamps; every line ends with CR LF."""
    assert content.endswith(b"\r\n"), content[-40:]
    lines = content[:-2].split(b"\r\n")
    result = []
    for line in lines:
        m = STAMP.match(line)
        assert m, line
        result.append(line[m.end():])
    return result


def wait_for_line(log_dir, text, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while text not in log_bytes(log_dir):
        assert time.monotonic() < deadline, f"no {text!r} in {log_bytes(log_dir)!r}"
        time.sleep(0.02)


BANNER = [
    b"Interval(msec) = 0",
    b"LogDetail      = True",
    b"PingRetryTimes:2",
    b"PingTimeout(msec):750",
    b"MessageTo:1",
    b"admin root",
    b"Ping Hosts:2",
    b"loopback 127.0.0.1",
    b"Self localhost",
]


def run_once(settings):
    with KorvaneService(settings, env=C_LOCALE) as svc:
        svc.wait_running()
        assert svc.stop() == 0
        assert svc.events() == []


def test_banner_start_line_and_termination_line_last(tmp_path):
    settings = ini(tmp_path, hosts="loopback=127.0.0.1\nSelf=localhost\n", message_to="admin=root\n")
    run_once(settings)
    content = log_bytes(tmp_path)
    assert not content.startswith(b"\xef\xbb\xbf")
    assert texts(content) == BANNER + [START, TERMINATED]
    assert re.fullmatch(r"Korvane\d{8}\.LOG", log_files(tmp_path)[0].name)
    # Nobody but the owner and the group may read (or lock) a new file.
    assert stat.S_IMODE(log_files(tmp_path)[0].stat().st_mode) == 0o640


def test_second_start_continues_the_days_file_after_an_end_of_file_mark(tmp_path):
    settings = ini(tmp_path, detail=False)
    banner = [b"Interval(msec) = 0", b"LogDetail      = False", b"PingRetryTimes:2",
              b"PingTimeout(msec):750", b"MessageTo:0", b"Ping Hosts:0"]
    run_once(settings)
    first = log_bytes(tmp_path)
    with open(log_files(tmp_path)[-1], "ab") as f:
        f.write(b"\x1aleft by an old editor")
    run_once(settings)
    content = log_bytes(tmp_path)
    assert content.startswith(first)
    assert texts(content) == 2 * (banner + [START, TERMINATED])


def test_kill_9_loses_no_line(tmp_path):
    # A 512 ms cycle (the interval wraps in 32 bits) with nothing to ping
    # still runs; the lines before the kill must all be whole in the file.
    settings = ini(tmp_path, interval=87903664, detail=False)
    with KorvaneService(settings, env=C_LOCALE) as svc:
        svc.wait_running()
        wait_for_line(tmp_path, START)
        svc.signal(signal.SIGKILL)
        svc.wait_exit()
    lines = texts(log_bytes(tmp_path))
    assert lines[:7] == [b"Interval(msec) = 512", b"LogDetail      = False", b"PingRetryTimes:2",
                         b"PingTimeout(msec):750", b"MessageTo:0", b"Ping Hosts:0", START]
    assert TERMINATED not in lines


def test_nolog_writes_no_file(tmp_path):
    with KorvaneService("[Default]\nLogFilePath= nolog \nInterval=0\n", env=C_LOCALE) as svc:
        svc.wait_running()
        assert svc.stop() == 0
        assert svc.events() == []
        assert list(svc.workdir.glob("*.LOG")) == []


def failed_start(svc, path, failure):
    """The failed start as systemd and the system log see it: one event
    naming the failure and the file, the same text as the status of a stop
    with a service-specific error, and exit status 1."""
    stopped = svc.wait_status("SERVICE_STOPPED")
    assert svc.wait_exit() == 1
    assert "SERVICE_RUNNING" not in [r.state for r in svc.reports()]
    text = f"Service failed to start: {failure}: {path}"
    assert [(e.tag, e.message) for e in svc.events()] == [("Korvane", text)]
    assert stopped.reason == text
    assert (stopped.fields["X_KORVANE_EXIT_CODE"], stopped.fields["X_KORVANE_SERVICE_EXIT_CODE"]) == ("1066", "1")


def test_missing_log_directory_fails_the_start(tmp_path):
    missing = tmp_path / "missing"
    with KorvaneService(ini(missing), env=C_LOCALE) as svc:
        failed_start(svc, missing / f"Korvane{time.strftime('%Y%m%d')}.LOG", "File not found")
    assert not missing.exists()
    assert list(tmp_path.iterdir()) == []


def test_second_service_on_the_same_log_directory_fails_to_start(tmp_path):
    settings = ini(tmp_path)
    with KorvaneService(settings, env=C_LOCALE) as first:
        first.wait_running()
        wait_for_line(tmp_path, START)
        with KorvaneService(settings, env=C_LOCALE) as second:
            failed_start(second, tmp_path / f"Korvane{time.strftime('%Y%m%d')}.LOG", "File access denied")
        assert first.stop() == 0
    lines = texts(log_bytes(tmp_path))
    assert lines.count(START) == 1
    assert lines[-1] == TERMINATED


def test_console_mode_shows_the_log_on_stdout_also_with_nolog():
    with KorvaneService("[Default]\nLogFilePath=NOLOG\nInterval=0\n", args=["-console"], notify=False,
                        env=C_LOCALE) as svc:
        svc.wait_output(re.escape(START.decode()))
        svc.signal(signal.SIGTERM)
        assert svc.wait_exit() == 0
        out = [line for line in svc.stdout().splitlines() if STAMP.match(line.encode())]
        assert [STAMP.sub(b"", line.encode()) for line in out][-2:] == [START, TERMINATED]
        assert list(svc.workdir.glob("*.LOG")) == []


def test_stamps_follow_the_locale_of_the_process(tmp_path):
    # en_US compiled from the system's locale sources into a directory of
    # the test's own.
    locales = tmp_path / "locales"
    log_dir = tmp_path / "log"
    log_dir.mkdir()
    locales.mkdir()
    if shutil.which("localedef") is None:
        pytest.skip("no localedef")
    made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                           str(locales / "en_US.ISO-8859-1")], capture_output=True)
    if made.returncode != 0:
        pytest.skip(f"cannot compile en_US: {made.stderr!r}")
    env = {"LOCPATH": str(locales), "LC_ALL": "en_US.ISO-8859-1"}
    with KorvaneService(ini(log_dir), env=env) as svc:
        svc.wait_running()
        assert svc.stop() == 0
    content = log_bytes(log_dir)
    us_stamp = rb"\d\d/\d\d/\d{4}( (0\d|1[0-2]):\d\d:\d\d [AP]M)? "
    assert re.search(rb"(?m)^" + us_stamp + re.escape(START) + rb"\r$", content), content


def todays_file(log_dir):
    return log_dir / f"Korvane{time.strftime('%Y%m%d')}.LOG"


@pytest.mark.parametrize("kind", ["symlink", "dangling symlink", "fifo", "another user's file", "hard link"])
def test_a_days_file_that_is_no_regular_file_fails_the_start_and_stays_untouched(tmp_path, kind):
    # Another user who can write the log directory puts something in the
    # place of the day's file; the service, as root, must not follow it, nor
    # write a file that user can read and change.
    log_dir = tmp_path / "log"
    log_dir.mkdir()
    victim = tmp_path / "victim"
    name = todays_file(log_dir)
    if kind == "symlink":
        victim.write_bytes(b"precious\x1a data\n")
        name.symlink_to(victim)
    elif kind == "dangling symlink":
        name.symlink_to(victim)
    elif kind == "another user's file":
        victim = name
        victim.write_bytes(b"precious\x1a data\n")
        os.chown(name, 65534, 65534)
        os.chmod(name, 0o666)
    elif kind == "hard link":
        victim.write_bytes(b"precious\x1a data\n")
        os.link(victim, name)
    else:
        os.mkfifo(name)
    with KorvaneService(ini(log_dir), env=C_LOCALE) as svc:
        failed_start(svc, name, "File access denied")
    if kind in ("symlink", "another user's file", "hard link"):
        assert victim.read_bytes() == b"precious\x1a data\n"
    elif kind == "dangling symlink":
        assert not os.path.lexists(victim)
    else:
        assert stat.S_ISFIFO(os.lstat(name).st_mode)


def test_a_full_disk_leaves_no_part_of_a_line_and_the_log_goes_on_once_there_is_room(tmp_path):
    # A tmpfs of two pages: a filler takes one, the log the other, and the
    # log is filled up to ten bytes short of its page before the first
    # cycle's line, which therefore cannot be written whole.
    log_dir = tmp_path / "log"
    log_dir.mkdir()
    page = 4096
    settings = (f"[Default]\nLogFilePath={log_dir}\nInterval=87903664\nPingRetryTimes=1\nPingTimeout=750\n"
                "LogDetail=True\n[Hosts]\nloopback=127.0.0.1\n")
    before_cycles = [b"Interval(msec) = 512", b"LogDetail      = True", b"PingRetryTimes:1",
                     b"PingTimeout(msec):750", b"MessageTo:0", b"Ping Hosts:1", b"loopback 127.0.0.1", START]
    stamped = sum(len("yyyy-mm-dd hh:mm:ss ") + len(text) + 2 for text in before_cycles)
    old_line = b"0000-00-00 00:00:00 an older line\r\n"
    room = page - 10 - stamped
    prefill = old_line * (room // len(old_line))
    prefill = prefill[:-2] + b"x" * (room - len(prefill)) + b"\r\n"
    # mode: a root service writes only in a directory nobody else can write to.
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={2 * page},mode=0755", "korvane-full", str(log_dir)],
                   check=True)
    try:
        filler = log_dir / "filler"
        filler.write_bytes(b"f" * page)
        todays_file(log_dir).write_bytes(prefill)
        with KorvaneService(settings, env=C_LOCALE) as svc:
            svc.wait_running()
            svc.wait_event(lambda e: "Disk full" in e.message)
            full = todays_file(log_dir).read_bytes()
            filler.unlink()
            wait_for_line(log_dir, b"loopback(127.0.0.1): bytes=")
            assert svc.stop() == 0
        content = todays_file(log_dir).read_bytes()
    finally:
        subprocess.run(["umount", "-l", str(log_dir)], check=False)
    assert len(full) == page - 10 and full.endswith(b"\r\n")
    assert content.startswith(full)
    lines = texts(content[len(prefill):])
    assert lines[:len(before_cycles)] == before_cycles
    assert lines[-1] == TERMINATED
    assert len(lines) > len(before_cycles) + 1
    assert not any(STAMP.match(text) for text in lines), lines
