# SPDX-License-Identifier: MIT
"""The Debian package under a real systemd, as an admin meets it: a minimal
Debian system booted in a container (container.py), the package that this
build tree makes installed into it with apt, and then what an admin does:
look at the running service, edit the hosts and restart, read the log and
a terminal's alert, rate the unit's exposure, see a failed start, stop,
register a unit of one's own with -install, upgrade, remove and purge.

The tests run in file order on one booted container; each leaves the
service as the next one expects it. The container's network is its own:
127.0.0.1 answers, and 192.0.2.1 is routed into its loopback device, where
nothing answers it.

Needs root, mmdebstrap and systemd-container (scripts/setup.sh installs
them) and, once, the Debian archive for the cached root tree; without a way
to the archive the tests are skipped.
"""
# ctest-labels: heavy

import os
import pathlib
import re
import shutil
import sys
import time
import urllib.request

import pytest

from container import Container, make_rootfs, rootfs_cached

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "packaging"))
from debian_build import build_package  # noqa: E402

BUILD_DIR = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", SOURCE_DIR / "build"))
WAIT = 30  # seconds: a bound against a hang, never a measure

LOG_DIR = "/var/log/korvane"
SETTINGS = "/etc/korvane/Korvane.ini"
PACKAGED_UNIT = "/lib/systemd/system/Korvane.service"
INSTALLED_UNIT = "/etc/systemd/system/Korvane.service"
START = "---------- Pinging Start."
TERMINATED = "========== Service-Execute Terminated."
# CAP_NET_RAW (13) and CAP_BPF (39).
CAPABILITIES = f"{(1 << 13) | (1 << 39):016x}"
# Interval is counted in 32 bits: this many minutes make a 512 ms timer.
FAST = "87903664"


def settings(log_dir=LOG_DIR, hosts=("loopback=127.0.0.1", "silent=192.0.2.1")):
    return (f"[Default]\nLogFilePath={log_dir}\nInterval={FAST}\nPingRetryTimes=1\nPingTimeout=300\n"
            "LogDetail=True\n[MessageTo]\nadmin=root\n[Hosts]\n" + "\n".join(hosts) + "\n")


def archive_uri():
    """The first archive the host's apt uses."""
    for path in [pathlib.Path("/etc/apt/sources.list"), *pathlib.Path("/etc/apt/sources.list.d").glob("*")]:
        if path.suffix not in ("", ".list", ".sources") or not path.is_file():
            continue
        for line in path.read_text(errors="replace").splitlines():
            m = re.match(r"\s*(?:URIs:\s*|deb\s+(?:\[[^]]*\]\s+)?)(\S+://\S+)", line)
            if m:
                return m.group(1)
    return "http://deb.debian.org/debian"


def archive_reachable(uri):
    try:
        urllib.request.urlopen(uri.rstrip("/") + "/dists/", timeout=15).close()
        return True
    except OSError as error:
        if getattr(error, "code", None):  # an HTTP answer: the archive is there
            return True
        return False


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The .deb that debian/rules makes of this build tree."""
    return build_package(BUILD_DIR, tmp_path_factory.mktemp("deb"))


@pytest.fixture(scope="module")
def system(package, tmp_path_factory):
    for tool in ("mmdebstrap", "systemd-nspawn", "nsenter"):
        assert shutil.which(tool), f"{tool} is missing: scripts/setup.sh installs it"
    assert os.geteuid() == 0, "the systemd tests boot a container: run them as root"
    if not rootfs_cached():
        uri = archive_uri()
        if not archive_reachable(uri):
            pytest.skip(f"no network to the Debian archive ({uri}): no system to boot")
    rootfs = make_rootfs()
    workdir = tmp_path_factory.mktemp("container")
    container = Container(rootfs, workdir, binds=[(package.parent, "/mnt/korvane")])
    container.start()
    try:
        yield container
    finally:
        container.stop()


def wait_until(what, probe, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.2)


def prop(system, name):
    return system.run("systemctl", "show", "-P", name, "Korvane").stdout.strip()


def state(system):
    return system.run("systemctl", "is-active", "Korvane", check=False).stdout.strip()


def uid_of(system, pid):
    """The real user id of a process in the container."""
    status = system.read(f"/proc/{pid}/status")
    return re.search(r"^Uid:\s+(\d+)", status, re.M).group(1)


def log_lines(system, log_dir=LOG_DIR):
    """The lines of the day's logs (their stamps cut off), oldest first."""
    text = system.sh(f"cat {log_dir}/Korvane*.LOG 2>/dev/null || true").stdout
    return [re.sub(r"^\S+ \S+ ", "", line) for line in text.replace("\r\n", "\n").splitlines()]


def this_run(lines):
    """The lines since the last start."""
    starts = [i for i, line in enumerate(lines) if line.startswith("Interval(msec) = ")]
    return lines[starts[-1]:] if starts else []


def wait_log(system, *patterns, log_dir=LOG_DIR):
    def found():
        lines = this_run(log_lines(system, log_dir))
        return lines if all(any(re.search(p, line) for line in lines) for p in patterns) else None
    return wait_until(f"log lines {patterns}", found)


def status_page_listener(system):
    """The inode of the socket listening on 127.0.0.1:9187, if any."""
    for line in system.read("/proc/net/tcp").splitlines()[1:]:
        fields = line.split()
        if fields[1] == "0100007F:23E3" and fields[3] == "0A":
            return fields[9]
    return None


def install(system, package, *extra):
    system.run("apt-get", "install", "-y", "--no-install-recommends", *extra, f"/mnt/korvane/{package.name}",
               timeout=180)


def test_apt_install_leaves_the_service_enabled_and_running_as_packaged(system, package):
    install(system, package)
    assert system.run("systemctl", "is-enabled", "Korvane").stdout.strip() == "enabled"
    wait_until("active service", lambda: state(system) == "active")
    assert prop(system, "FragmentPath") == PACKAGED_UNIT
    assert prop(system, "User") == "korvane"
    assert system.run("dpkg-query", "-W", "-f=${Conffiles}", "korvane").stdout.split()[0] == SETTINGS
    # The log directory: the service's own, closed to others.
    assert system.run("stat", "-c", "%U:%G %a", LOG_DIR).stdout.split() == ["korvane:korvane", "750"]
    # The packaged settings: loopback pinged, root alerted, logs where they belong.
    lines = wait_log(system, re.escape(START))
    assert {"MessageTo:1", "admin root", "Ping Hosts:1", "loopback 127.0.0.1"} <= set(lines)
    # Only raw sockets and BPF, as the unit grants them, under a filter.
    status = system.read(f"/proc/{prop(system, 'MainPID')}/status")
    fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
    assert fields["CapEff"].strip() == CAPABILITIES and fields["CapBnd"].strip() == CAPABILITIES
    assert fields["NoNewPrivs"].strip() == "1" and fields["Seccomp"].strip() == "2"
    uid = system.run("id", "-u", "korvane").stdout.strip()
    assert fields["Uid"].split()[0] == uid
    # Nothing the service's user can leave behind in shared memory or queues.
    for shared in ("/dev/shm", "/dev/mqueue"):
        touched = system.run("nsenter", "-t", prop(system, "MainPID"), "-m", "setpriv", "--reuid=korvane",
                             "--regid=korvane", "--clear-groups", "touch", f"{shared}/korvane-test", check=False)
        assert touched.returncode != 0 and "Permission denied" in touched.stderr, (shared, touched.stderr)
    # The status pages listen on the socket systemd opened (Korvane.socket):
    # the service's descriptor 3 is that very socket.
    assert system.run("systemctl", "is-active", "Korvane.socket").stdout.strip() == "active"
    listener = status_page_listener(system)
    assert listener
    fd3 = system.run("readlink", f"/proc/{prop(system, 'MainPID')}/fd/3").stdout.strip()
    assert fd3 == f"socket:[{listener}]"
    assert prop(system, "MemoryMax") == str(512 * 1024 * 1024)


def test_exposure_is_at_most_that_of_systemd_resolved(system):
    report = system.run("systemd-analyze", "security", "--no-pager", "Korvane").stdout
    match = re.search(r"Overall exposure level for Korvane\.service: (\d+\.\d+)", report)
    assert match, report
    print(f"systemd-analyze security Korvane: {match.group(1)}")
    assert float(match.group(1)) <= 2.2, report


def test_edited_hosts_after_a_restart_give_reply_and_failure_lines_and_alert_a_terminal(system):
    # 192.0.2.1 leads into the loopback device, where nothing answers it.
    system.run("ip", "route", "replace", "192.0.2.1/32", "dev", "lo")
    # root logged in on a pseudo-terminal that accepts messages; script keeps
    # what reaches the terminal.
    system.run("systemd-run", "--unit=root-terminal", "--quiet", "sh", "-c",
               "(echo 'mesg y'; sleep 600) | script -qfec 'login -f root' /root/terminal.txt")
    wait_until("root on a terminal",
               lambda: re.search(r"^root\s+pts/\d+", system.run("who").stdout, re.M))
    system.write(SETTINGS, settings())
    system.run("systemctl", "restart", "Korvane", timeout=WAIT)
    assert state(system) == "active"
    wait_log(system, r"^loopback\(127\.0\.0\.1\): bytes=\d+ time", r"^Ping Error silent\(192\.0\.2\.1\) No Reply or Packet Lost\.$")
    terminal = wait_until("an alert on the terminal", lambda: (
        lambda text: text if "Ping Error silent(192.0.2.1)" in text else None)(system.sh("cat /root/terminal.txt").stdout))
    assert re.search(r"Message from Korvane@\S+ at \d\d:\d\d", terminal), terminal
    system.run("systemctl", "stop", "root-terminal", check=False)


# A virtual console, a terminal of the console driver (major 4), made inside
# the container from the host's own; its screen is read back through its
# vcs node. The sandbox's ProcSubset=pid hides /proc/tty/drivers from the
# service: the terminal is known by its class in sysfs.
VC = 63


@pytest.mark.skipif(not os.path.exists(f"/sys/class/tty/tty{VC}"), reason=f"no virtual console tty{VC}")
def test_a_login_on_a_virtual_console_gets_the_alert_in_the_sandbox(system):
    assert "ProcSubset=pid" in system.read(PACKAGED_UNIT)
    system.sh(f"mknod -m 0620 /dev/tty{VC} c 4 {VC} && chgrp tty /dev/tty{VC} && mknod -m 0600 /dev/vcs{VC} c 7 {VC} "
              f"&& printf '\\033c' >/dev/tty{VC}")  # a clean screen: the host's console keeps its text
    system.run("systemd-run", "--unit=console-login", "--quiet", f"-pTTYPath=/dev/tty{VC}", "-pStandardInput=tty",
               "-pStandardOutput=tty", "login", "-f", "root")
    wait_until(f"root on tty{VC}", lambda: re.search(rf"^root\s+tty{VC}\b", system.run("who").stdout, re.M))
    system.run("chmod", "g+w", f"/dev/tty{VC}")  # mesg y
    screen = wait_until("an alert on the console", lambda: (
        lambda text: text if "Ping Error silent(192.0.2.1)" in text else None)(
            system.run("cat", f"/dev/vcs{VC}").stdout))
    assert re.search(r"Message from Korvane@\S+ at \d\d:\d\d", screen), screen
    system.run("systemctl", "stop", "console-login", check=False)


def test_stop_writes_the_termination_line_last(system):
    system.run("systemctl", "stop", "Korvane", timeout=WAIT)
    assert state(system) == "inactive"
    assert prop(system, "Result") == "success"
    lines = log_lines(system)
    assert lines[-1] == TERMINATED, lines[-5:]
    # The socket goes with the service: a connection to the port does not
    # start a service that was told to stop.
    assert system.run("systemctl", "is-active", "Korvane.socket", check=False).stdout.strip() == "inactive"
    system.run("bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/9187", check=False)
    assert state(system) == "inactive"


def test_failed_start_shows_exit_code_and_the_reason(system):
    system.write(SETTINGS, settings(log_dir=f"{LOG_DIR}/missing"))
    assert system.run("systemctl", "start", "Korvane", check=False, timeout=WAIT).returncode != 0
    assert state(system) == "failed"
    assert prop(system, "Result") == "exit-code"
    assert prop(system, "ExecMainStatus") == "1"
    reason = f"Service failed to start: File not found: {LOG_DIR}/missing/Korvane"
    assert prop(system, "StatusText").startswith(f"SERVICE_STOPPED: {reason}")
    status = system.run("systemctl", "status", "--no-pager", "--lines=20", "Korvane", check=False).stdout
    assert "(Result: exit-code)" in status and reason in status, status
    system.write(SETTINGS, settings())
    system.run("systemctl", "reset-failed", "Korvane")
    system.run("systemctl", "start", "Korvane", timeout=WAIT)
    assert state(system) == "active"


def test_upgrade_restarts_the_service(system, package):
    before = prop(system, "MainPID")
    install(system, package, "--reinstall")
    wait_until("a restarted service", lambda: state(system) == "active" and prop(system, "MainPID") != before)
    # The admin's settings survive: the conffile was changed, the package's is the same.
    assert "silent=192.0.2.1" in system.read(SETTINGS)


def test_install_switch_registers_a_unit_that_takes_precedence(system):
    system.run("mkdir", "-p", "/srv/korvane")
    system.write("/srv/korvane/Korvane.ini", settings(log_dir=".", hosts=["loopback=127.0.0.1"]))
    result = system.run("korvane", "-install", cwd="/srv/korvane")
    assert result.stdout.strip() == 'Service "Korvane" installed successfully.'
    system.run("systemctl", "restart", "Korvane", timeout=WAIT)
    assert prop(system, "FragmentPath") == INSTALLED_UNIT
    assert prop(system, "User") == ""  # root, as -install registers it
    wait_log(system, r"^loopback\(127\.0\.0\.1\): bytes=", log_dir="/srv/korvane")
    root_process = prop(system, "MainPID")
    assert uid_of(system, root_process) == "0"
    # The way back, as the README gives it: -uninstall stops the service it
    # unregisters, and the packaged unit starts anew.
    system.run("korvane", "-uninstall", "-silent", timeout=WAIT)
    assert system.run("test", "-e", f"/proc/{root_process}", check=False).returncode != 0
    assert log_lines(system, "/srv/korvane")[-1] == TERMINATED
    # The packaged unit is back; -uninstall took the enabling link with it.
    assert prop(system, "FragmentPath") == PACKAGED_UNIT
    system.run("systemctl", "enable", "--now", "Korvane", timeout=WAIT)
    assert state(system) == "active" and prop(system, "User") == "korvane"
    assert uid_of(system, prop(system, "MainPID")) == system.run("id", "-u", "korvane").stdout.strip()


def test_remove_stops_and_purge_removes_settings_logs_and_unit(system):
    system.run("apt-get", "remove", "-y", "korvane", timeout=120)
    assert state(system) == "inactive"
    assert system.run("test", "-f", SETTINGS, check=False).returncode == 0  # a conffile stays until the purge
    assert system.run("test", "-d", LOG_DIR, check=False).returncode == 0
    system.run("apt-get", "purge", "-y", "korvane", timeout=120)
    for path in (SETTINGS, "/etc/korvane", LOG_DIR, "/var/lib/korvane", PACKAGED_UNIT, "/etc/systemd/system/multi-user.target.wants/Korvane.service"):
        assert system.run("test", "-e", path, check=False).returncode != 0, path
    assert prop(system, "LoadState") == "not-found"
