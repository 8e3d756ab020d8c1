# SPDX-License-Identifier: MIT
"""The real program file run with no more privilege than the unit written by
-install grants: its capability bounding set and supplementary groups,
applied with setpriv, and nothing else. A full cycle must still work: an
echo exchange on a raw socket, a silent host's failure, an alert on a
logged-in user's terminal (owned by that user, mode 0620 group tty, as a
login leaves it), the termination line last."""
import grp
import os
import pathlib
import shutil
import stat
import tempfile

import pytest

from korvane_harness import KorvaneService, korvane_bin, run_korvane
from korvane_log import TERMINATED, texts, wait_for
from netns import TestNet
from test_alerts import FAST, Logins, cycle_texts

NOBODY = 65534


def unit_values(unit_text, key):
    return [line[len(key) + 1:] for line in unit_text.splitlines() if line.startswith(key + "=")]


def written_unit(tmp_path):
    units = tmp_path / "system"
    units.mkdir()
    result = run_korvane(["-install", "-silent"], setup=f"mount --bind {units} /etc/systemd/system")
    assert result.returncode == 0, result.stderr
    return (units / "Korvane.service").read_text()


def confined_program(tmp_path, unit_text, with_groups=True):
    """A starter that applies the unit's bounding set and groups, then
    becomes the real program file (so the process is the program itself)."""
    (caps,) = unit_values(unit_text, "CapabilityBoundingSet")
    groups = ",".join(" ".join(unit_values(unit_text, "SupplementaryGroups")).split()) or "-"
    if not with_groups:
        groups = "-"
    bounding = ",".join(["-all"] + ["+" + c.lower().removeprefix("cap_") for c in caps.split()])
    starter = tmp_path / "confined"
    group_option = f"--groups={groups}" if groups != "-" else "--clear-groups"
    starter.write_text(f"#!/bin/sh\nexec setpriv --bounding-set={bounding} --inh-caps=-all "
                       f"{group_option} {korvane_bin()} \"$@\"\n")
    starter.chmod(0o755)
    return str(starter), caps.split()


def capability_mask(names):
    numbers = {"CAP_NET_RAW": 13, "CAP_DAC_OVERRIDE": 1, "CAP_NET_ADMIN": 12, "CAP_BPF": 39}
    return sum(1 << numbers[n] for n in names)


def status_field(pid, name):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(name + ":"):
            return line.split()[1]
    raise AssertionError(name)


def held_files(pid):
    fds = f"/proc/{pid}/fd"
    held = set()
    for fd in os.listdir(fds):
        # The service goes on working while the list is read: a descriptor
        # it closed since the listing is no longer held.
        try:
            held.add(os.readlink(os.path.join(fds, fd)))
        except FileNotFoundError:
            pass
    return held


REFUSED = "Error SendMessage. alice The user does not have access to the requested information. Result:5"


# Without the group tty the same run shows what that group is for: root
# with no capability to override file permissions cannot open a terminal
# that belongs to another user.
@pytest.mark.skipif(shutil.which("setpriv") is None, reason="no setpriv")
@pytest.mark.parametrize("with_groups", [True, False], ids=["as the unit grants", "without its groups"])
def test_a_full_cycle_under_the_units_own_privileges(tmp_path, monkeypatch, with_groups):
    unit_text = written_unit(tmp_path)
    program, caps = confined_program(tmp_path, unit_text, with_groups)
    monkeypatch.setenv("KORVANE_BIN", program)
    tty_gid = grp.getgrnam("tty").gr_gid
    with TestNet() as net, Logins("alice") as logins:
        net.silence_peer()
        terminal = logins["alice"]
        os.fchown(terminal.slave, NOBODY, tty_gid)
        assert stat.S_IMODE(os.fstat(terminal.slave).st_mode) == 0o620
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=200\n"
                    f"LogDetail=True\n[MessageTo]\nr=alice\n[Hosts]\nloopback=127.0.0.1\n"
                    f"gw={net.peer_ip}\n")
        with KorvaneService(settings, netns=net.monitor, setup=logins.setup()) as svc:
            svc.wait_running()
            assert int(status_field(svc.pid, "CapBnd"), 16) == capability_mask(caps)
            assert int(status_field(svc.pid, "CapEff"), 16) == capability_mask(caps)
            if with_groups:
                terminal.wait_for(f"Ping Error gw({net.peer_ip})\r\n".encode())
            else:
                wait_for(svc.workdir, lambda t: REFUSED in t, what="the refused send")
            wait_for(svc.workdir, lambda t: any(x.startswith("loopback(127.0.0.1): bytes=") for x in t),
                     what="a loopback reply")
            # The echo filter was loaded once through bpf(), not compiled
            # again for every socket: the process holds the loaded program.
            assert "anon_inode:bpf-prog" in held_files(svc.pid)
            written = cycle_texts(svc)
            shown = terminal.anything()
            assert texts(svc.workdir)[-1] == TERMINATED
            assert stat.S_IMODE(next(svc.workdir.glob("Korvane*.LOG")).stat().st_mode) == 0o640
    assert f"Ping Error gw({net.peer_ip}) No Reply or Packet Lost." in written
    assert any(x.startswith("loopback(127.0.0.1): bytes=") for x in written)
    sends = [x for x in written if x.startswith("Error SendMessage.")]
    if with_groups:
        assert sends == [], written
    else:
        assert set(sends) == {REFUSED} and not shown


def securebits_option(unit_text):
    bits = " ".join(unit_values(unit_text, "SecureBits")).split()
    return f"--securebits={','.join('+' + b.replace('-', '_') for b in bits)} " if bits else ""


def capability_list(names):
    return ",".join(["-all"] + ["+" + n.lower().removeprefix("cap_") for n in names])


def starter_of(tmp_path, row):
    """The program file started as the row says, by a starter that becomes it."""
    if row == "root with every capability":
        return korvane_bin(), 0
    if row == "a user of its own with ambient CAP_NET_RAW":
        options, uid = "--reuid=65534 --regid=65534 --clear-groups --inh-caps=+net_raw --ambient-caps=+net_raw", NOBODY
    else:  # root, as the unit that -install writes starts it
        unit_text = written_unit(tmp_path)
        (bounding,) = unit_values(unit_text, "CapabilityBoundingSet")
        (ambient,) = unit_values(unit_text, "AmbientCapabilities")
        options = (securebits_option(unit_text) + f"--bounding-set={capability_list(bounding.split())} "
                   f"--inh-caps={capability_list(ambient.split())} --ambient-caps={capability_list(ambient.split())}")
        uid = 0
    starter = tmp_path / "starter"
    starter.write_text(f"#!/bin/sh\nexec setpriv {options} {korvane_bin()} \"$@\"\n")
    starter.chmod(0o755)
    return str(starter), uid


# The service keeps its own capabilities: after the program has run, the
# loopback still answers its raw socket.
@pytest.mark.skipif(shutil.which("setpriv") is None, reason="no setpriv")
@pytest.mark.parametrize("row", ["a user of its own with ambient CAP_NET_RAW", "root with every capability",
                                 "root under the unit of -install"])
def test_an_alert_program_holds_no_capability(tmp_path, monkeypatch, request, row):
    program, uid = starter_of(tmp_path, row)
    monkeypatch.setenv("KORVANE_BIN", program)
    # Out of pytest's directory, which nobody may not enter.
    files = pathlib.Path(tempfile.mkdtemp(prefix="korvane-caps-"))
    request.addfinalizer(lambda: shutil.rmtree(files))
    os.chmod(files, 0o755)
    script = files / "alert.sh"
    script.write_text("#!/bin/sh\ngrep -E '^Cap(Inh|Prm|Eff|Amb)' /proc/self/status\n")
    script.chmod(0o755)
    work = files / "work"
    work.mkdir(mode=0o755)
    os.chown(work, uid, uid)  # its log
    with TestNet() as net:
        net.silence_peer()
        settings = (f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=200\n"
                    f"LogDetail=True\nAlertMode=Change\nAlertCommand={script}\n[Hosts]\nloopback=127.0.0.1\ngw={net.peer_ip}\n")
        (work / "Korvane.ini").write_text(settings)
        with KorvaneService(netns=net.monitor, workdir=work) as svc:
            svc.wait_running()
            assert status_field(svc.pid, "Uid") == str(uid)
            svc.wait_event(lambda e: "CapAmb" in e.message)
            before = sum(1 for t in texts(work) if t.startswith("loopback(127.0.0.1): bytes="))
            wait_for(work, lambda t: sum(1 for x in t if x.startswith("loopback(127.0.0.1): bytes=")) > before,
                     what="a loopback reply after the run")
            assert svc.stop() == 0
            shown = [e.message.split(": ", 1)[1] for e in svc.events() if e.message.startswith("AlertCommand")]
    assert sorted(line.split(":")[0] for line in shown) == ["CapAmb", "CapEff", "CapInh", "CapPrm"], shown
    assert all(int(line.split()[1], 16) == 0 for line in shown), shown
