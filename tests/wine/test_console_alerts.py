# SPDX-License-Identifier: MIT
"""Console mode under Wine, with the alerts through a test double of
netapi32.dll (WINEDLLOVERRIDES): the program runs in a network namespace of
the test's own whose loopback ignores echo requests, so 127.0.0.1 is a silent
host; Ctrl-C (SIGINT, which Wine turns into CTRL_C_EVENT) stops it. Wine's
sockets are made by its wineserver, so the run gets a copy of the prefix with
a wineserver of its own inside the namespace."""
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from wine_harness import PREFIX, WINE, ServiceInstall, windows_path

WINESERVER = os.environ.get("KORVANE_WINESERVER", str(pathlib.Path(WINE).with_name("wineserver")))

NETAPI32 = os.environ["KORVANE_NETAPI32"]
ALERT_RECORDER = os.environ["KORVANE_ALERT_RECORDER"]

SETTINGS = """[Default]
LogFilePath={logs}
Interval=41589600
PingTimeout=300
[MessageTo]
a=alice
b=nobody
c=" bob "
d=locked
[Hosts]
silent=127.0.0.1
"""


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


@pytest.fixture
def silent_namespace():
    name = f"korvane-wine-{os.getpid()}"
    run("ip", "netns", "add", name)
    try:
        run("ip", "netns", "exec", name, "ip", "link", "set", "lo", "up")
        run("ip", "netns", "exec", name, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1")
        yield name
    finally:
        subprocess.run(["ip", "netns", "delete", name], capture_output=True)


@pytest.fixture
def namespace_prefix(silent_namespace):
    """A copy of the prepared prefix whose wineserver runs in the namespace."""
    prefix = pathlib.Path(tempfile.mkdtemp(prefix="korvane-wine-ns."))
    shutil.copytree(PREFIX, prefix, symlinks=True, dirs_exist_ok=True)
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    subprocess.run(["ip", "netns", "exec", silent_namespace, WINESERVER, "-p"], env=env, check=True)
    # Wine's own processes start with the first program and inherit its
    # standard handles: let that be a program whose output nobody reads.
    subprocess.run(["ip", "netns", "exec", silent_namespace, WINE, "cmd", "/c", "exit"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    try:
        yield prefix, env
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True)
        shutil.rmtree(prefix, ignore_errors=True)


@pytest.fixture
def start_console(silent_namespace, namespace_prefix):
    """Starts korvane.exe -console in the namespace with the given settings."""
    prefix, env = namespace_prefix
    drive_c = prefix / "drive_c"
    processes = []

    def start(settings, files=()):
        install = ServiceInstall("korvane-console", settings, drive_c)
        install.write_settings(install.dir)
        for file in (NETAPI32, *files):
            shutil.copy(file, install.dir / pathlib.Path(file).name)
        process = subprocess.Popen(["ip", "netns", "exec", silent_namespace, WINE,
                                    windows_path(install.exe, drive_c), "-console"],
                                   cwd=install.dir, env=dict(env, WINEDLLOVERRIDES="netapi32=n"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, errors="replace")
        processes.append(process)
        return install, process

    yield start
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.communicate()


def test_alerts_and_console_stop(start_console):
    install, process = start_console(SETTINGS)
    log = install.wait_log(r"Error SendMessage\. locked", timeout=30)
    # Ctrl-C: the console's stop.
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=20)
    assert process.returncode == 0, stderr

    lines = install.log_text().splitlines()
    assert "Ping Error silent(127.0.0.1) No Reply or Packet Lost." in log
    assert any(line.endswith(" Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273")
               for line in lines)
    assert any(line.endswith(" Error SendMessage. locked The user does not have access to the requested "
                             "information. Result:5") for line in lines)
    assert not any("SendMessage. alice" in line or "SendMessage. bob" in line for line in lines)
    assert lines[-1].endswith(" ========== Service-Execute Terminated.")

    sends = (install.dir / "netapi32.txt").read_text(encoding="utf-8").splitlines()
    first_cycle = [line.split("\t") for line in sends[:4]]
    assert [fields[0] for fields in first_cycle] == ["alice", "nobody", "bob", "locked"]
    assert all(fields[1] == "128" and fields[2] == "Ping Error silent(127.0.0.1)" for fields in first_cycle)

    # The console shows the status reports and every log line.
    assert "SERVICE_RUNNING" in stderr and "SERVICE_STOPPED" in stderr
    assert "---------- Pinging Start." in stdout
    assert "========== Service-Execute Terminated." in stdout


def test_stop_cancels_a_wait_without_limit(start_console):
    # PingTimeout -2: the echo client waits for a reply with no limit, and
    # the silent host never sends one; only the stop can end that wait.
    install, process = start_console(SETTINGS.replace("PingTimeout=300", "PingTimeout=-2"))
    install.wait_log(r"---------- Pinging Start\.", timeout=30)
    time.sleep(2.5)  # the first cycle starts after 1024 ms and waits
    started = time.monotonic()
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=20)
    assert process.returncode == 0, stderr
    assert time.monotonic() - started < 5
    lines = install.log_text().splitlines()
    assert lines[-1].endswith(" ========== Service-Execute Terminated.")
    assert not any("Ping Error" in line for line in lines)


def loopback_udp_ports(namespace):
    """The local ports of the UDP sockets on 127.0.0.1 in the namespace."""
    listing = subprocess.run(["ip", "netns", "exec", namespace, "ss", "-Huan"], capture_output=True, text=True,
                             check=True).stdout
    return [int(words[3].rsplit(":", 1)[1]) for words in map(str.split, listing.splitlines())
            if len(words) >= 4 and words[3].startswith("127.0.0.1:")]


def test_a_datagram_from_another_socket_to_the_wake_port_cancels_nothing(start_console, silent_namespace):
    # The wait for the silent host has no limit; the socket that a stop uses
    # to end it is a loopback UDP socket, and any local process can send to
    # it. Such a datagram must neither end the wait nor any later one.
    install, process = start_console(SETTINGS.replace("PingTimeout=300", "PingTimeout=-2"))
    install.wait_log(r"---------- Pinging Start\.", timeout=30)
    deadline = time.monotonic() + 20
    while not (ports := loopback_udp_ports(silent_namespace)):
        assert time.monotonic() < deadline, "no wake socket"
        time.sleep(0.2)
    sender = ("import socket, sys\n"
              "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
              "for port in sys.argv[1:]:\n"
              "    for _ in range(3): s.sendto(b'x', ('127.0.0.1', int(port)))\n")
    run("ip", "netns", "exec", silent_namespace, "python3", "-c", sender, *map(str, ports))
    time.sleep(2)  # an ended wait would have logged the host as silent by now
    assert process.poll() is None
    before_stop = install.log_text()

    started = time.monotonic()
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=20)
    assert process.returncode == 0, stderr
    assert time.monotonic() - started < 5
    assert before_stop.splitlines()[-1].endswith(" ---------- Pinging Start."), before_stop
    lines = install.log_text().splitlines()
    # The stop's cancel ends the wait: the termination line right after the start line.
    assert lines[-2].endswith(" ---------- Pinging Start.") and lines[-1].endswith(
        " ========== Service-Execute Terminated."), lines


def test_alert_command_is_started_with_its_arguments_and_environment(start_console):
    # The label has a blank: the command line must quote it.
    settings = (SETTINGS.replace("silent=", "silent gw=")
                .replace("[MessageTo]", "AlertMode=Change\nAlertCommand=C:\\korvane-console\\alert_recorder.exe\n"
                         "[MessageTo]"))
    install, process = start_console(settings, files=(ALERT_RECORDER,))
    install.wait_log(r"Error AlertCommand\. .*Result:3", timeout=30)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=20)
    assert process.returncode == 0, stderr

    record = (install.dir / "alert_record.txt").read_text().splitlines()
    assert record == ["3|down|silent gw|127.0.0.1|down|silent gw|127.0.0.1|Ping Error silent gw(127.0.0.1)"]
    lines = install.log_text().splitlines()
    assert sum(line.endswith(" Error AlertCommand. C:\\korvane-console\\alert_recorder.exe Result:3")
               for line in lines) == 1, lines
    assert "AlertCommand C:\\korvane-console\\alert_recorder.exe: recorded, stdin 0 bytes" in stderr
