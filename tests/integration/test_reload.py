# SPDX-License-Identifier: MIT
"""A reload of the settings without a restart (SIGHUP): the service manager
hears RELOADING=1 and READY=1; hosts kept keep their state, a new host is
pinged from the next cycle; a file that has gone keeps the running
settings. The recipient "nobody" makes every alert visible in the log as a
failed send."""
import signal
import time

import pytest

from korvane_harness import KorvaneService
from korvane_log import texts, wait_for
from netns import TestNet

FAST = 87903664  # minutes x 60000 wraps to 512 ms
NOBODY = "Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273"
RELOADED = "---------- Settings reloaded."


def settings(hosts):
    host_lines = "".join(f"{label}={value}\n" for label, value in hosts)
    return (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=200\nAlertMode=Change\n"
            f"[MessageTo]\nr=nobody\n[Hosts]\n{host_lines}")


def failures(label, peer):
    return f"Ping Error {label}({peer}) No Reply or Packet Lost."


def test_reload_keeps_a_hosts_state_and_adds_a_host_in_the_next_cycle():
    with TestNet() as net:
        net.silence_peer()
        peer = net.peer_ip
        with KorvaneService(settings([("gw", peer)]), netns=net.monitor) as svc:
            svc.wait_running()
            # gw fell silent: one alert, then none while it stays down.
            wait_for(svc.workdir, lambda t: t.count(failures("gw", peer)) >= 2, what="two silent cycles")
            (svc.workdir / "Korvane.ini").write_text(settings([("gw", peer), ("gw2", peer)]))
            svc.signal(signal.SIGHUP)
            wait_for(svc.workdir, lambda t: RELOADED in t and t[t.index(RELOADED):].count(failures("gw2", peer)) >= 2,
                     what="two cycles with the new host")
            assert svc.stop() == 0
            written = texts(svc.workdir)
            reports = svc.reports()

    at = written.index(RELOADED)
    assert written[at + 1:at + 6] == ["Interval(msec) = 512", "LogDetail      = False", "PingRetryTimes:1",
                                      "PingTimeout(msec):200", "MessageTo:1"]
    assert written[at + 6] == "Ping Hosts:2"
    # The new host is pinged from the cycle after the reload, not before it.
    assert failures("gw2", peer) not in written[:at]
    # One alert for gw, kept across the reload; one for gw2, new.
    assert written.count(NOBODY) == 2, written
    assert written.index(NOBODY) < at < len(written) - written[::-1].index(NOBODY)
    reloads = [(r.fields.get("RELOADING"), r.fields.get("READY")) for r in reports
               if "RELOADING" in r.fields or ("READY" in r.fields and r.state is None)]
    assert reloads == [("1", None), (None, "1")]
    assert int(next(r for r in reports if "RELOADING" in r.fields).fields["MONOTONIC_USEC"]) > 0


def test_a_vanished_file_keeps_the_running_settings():
    with KorvaneService(settings([("lo", "127.0.0.1")]).replace("AlertMode=Change\n", "LogDetail=True\n")) as svc:
        svc.wait_running()
        ini = svc.workdir / "Korvane.ini"
        ini.unlink()
        svc.signal(signal.SIGHUP)
        text = f"Settings not reloaded: {ini} cannot be read; the running settings stay."
        event = svc.wait_event(lambda e: e.tag == "Korvane")
        assert event.message == text
        # The service goes on with its host.
        wait_for(svc.workdir, lambda t: text in t and any(s.startswith("lo(127.0.0.1): bytes=")
                                                           for s in t[t.index(text):]), what="a cycle after it")
        assert svc.stop() == 0
        assert RELOADED not in texts(svc.workdir)


def test_a_reload_refuses_an_alert_program_another_user_can_change():
    with KorvaneService(settings([("lo", "127.0.0.1")]).replace("AlertMode=Change\n", "LogDetail=True\n")) as svc:
        svc.wait_running()
        program = svc.workdir / "alert.sh"
        program.write_text("#!/bin/sh\n")
        program.chmod(0o775)  # writable by its group
        ini = svc.workdir / "Korvane.ini"
        ini.write_text(ini.read_text().replace("[MessageTo]", f"AlertCommand={program}\n[MessageTo]"))
        svc.signal(signal.SIGHUP)
        event = svc.wait_event(lambda e: e.tag == "Korvane")
        assert event.message.startswith("Settings not reloaded: ") and str(program) in event.message
        assert event.message.endswith("; the running settings stay.")
        wait_for(svc.workdir, lambda t: event.message in t and any(s.startswith("lo(127.0.0.1): bytes=")
                                                                    for s in t[t.index(event.message):]),
                 what="a cycle after it")
        assert svc.stop() == 0
        assert RELOADED not in texts(svc.workdir)


def shard(value):
    return (lambda text, workdir: text.replace("[MessageTo]", f"Shard={value}\n[MessageTo]"),
            lambda workdir: f"Settings not reloaded: [Default] Shard={value}: not i/N with 1 <= i <= N")


def missing_log_directory():
    def problem(workdir):
        where = f"{workdir}/missing/"
        return (f"Settings not reloaded: [Default] LogFilePath={where}: File not found: "
                f"{where}Korvane{time.strftime('%Y%m%d')}.LOG")
    return (lambda text, workdir: text.replace("LogFilePath=.\n", f"LogFilePath={workdir}/missing\n"), problem)


REFUSED = {"Shard=x": shard("x"), "Shard=0/3": shard("0/3"), "Shard=4/3": shard("4/3"), "Shard=1/0": shard("1/0"),
           "a log directory that is not there": missing_log_directory()}


@pytest.mark.parametrize("case", REFUSED.keys())
def test_a_reload_the_start_would_refuse_keeps_every_host(case):
    change, problem = REFUSED[case]
    with TestNet() as net:
        net.silence_peer()
        peer = net.peer_ip
        hosts = [("lo", "127.0.0.1"), ("gw", peer)]
        body = settings(hosts).replace("AlertMode=Change\n", "AlertMode=Change\nLogDetail=True\n")
        with KorvaneService(body, netns=net.monitor) as svc:
            svc.wait_running()
            # gw is down and alerted once before the reload.
            wait_for(svc.workdir, lambda t: t.count(failures("gw", peer)) >= 2, what="two silent cycles")
            ini = svc.workdir / "Korvane.ini"
            ini.write_text(change(body, svc.workdir))
            svc.signal(signal.SIGHUP)
            text = problem(svc.workdir)
            # Both hosts go on being pinged after the refusal, lo answering.
            wait_for(svc.workdir, lambda t: text in t and t[t.index(text):].count(failures("gw", peer)) >= 2
                     and any(s.startswith("lo(127.0.0.1): bytes=") for s in t[t.index(text):]),
                     what="cycles after the refusal")
            assert svc.stop() == 0
            written = texts(svc.workdir)
            reports = svc.reports()
            events = svc.events()

    assert written.count(text) == 1
    assert RELOADED not in written
    # The alert state stayed whole: gw, still down, is not alerted again.
    assert written.count(NOBODY) == 1, written
    assert [e.message for e in events if e.message.startswith("Settings not reloaded")] == [text]
    ended = [r for r in reports if "READY" in r.fields and "RELOADING" not in r.fields and r.reason]
    assert [(r.state, r.reason) for r in ended] == [("SERVICE_RUNNING", text)]


def test_a_reload_to_another_log_directory_continues_the_log_there():
    body = settings([("lo", "127.0.0.1")]).replace("AlertMode=Change\n", "LogDetail=True\n")
    with KorvaneService(body) as svc:
        svc.wait_running()
        other = svc.workdir / "other"
        other.mkdir()
        # A relative alert program is refused with one event per reading:
        # the reload's trial reading of the file says nothing of its own.
        (svc.workdir / "Korvane.ini").write_text(body.replace("LogFilePath=.\n", f"LogFilePath={other}\n")
                                                 .replace("[MessageTo]", "AlertCommand=alert.sh\n[MessageTo]"))
        svc.signal(signal.SIGHUP)
        wait_for(other, lambda t: RELOADED in t and any(s.startswith("lo(127.0.0.1): bytes=")
                                                         for s in t[t.index(RELOADED):]), what="the new log")
        assert svc.stop() == 0
        events = [e.message for e in svc.events()]
        assert not any(m.startswith("Settings not reloaded") for m in events)
        assert sum(m.startswith("AlertCommand alert.sh: not an absolute path") for m in events) == 1, events
