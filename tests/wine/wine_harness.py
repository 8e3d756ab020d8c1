# SPDX-License-Identifier: MIT
"""The Wine tests' harness: runs Windows programs in the Wine prefix that
scripts/test-windows.sh prepared (WINEPREFIX, a persistent wineserver),
installs the cross-built program file as a service and controls it through
the service control manager (svcctl.exe, or Wine's sc.exe)."""
import os
import pathlib
import re
import select
import shutil
import subprocess
import time

WINE = os.environ.get("KORVANE_WINE", "/usr/lib/wine/wine64")
EXE = pathlib.Path(os.environ["KORVANE_EXE"])
SVCCTL = pathlib.Path(os.environ["KORVANE_SVCCTL"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
DRIVE_C = PREFIX / "drive_c"
# Wine's debug output of the services (their event-log entries among it).
SYSTEM_LOG = pathlib.Path(os.environ.get("KORVANE_WINE_SYSTEM_LOG", PREFIX / "system-debug.log"))
SERVICE = "Korvane"
# What a start of the program file may take beyond a native one: under
# 32-bit Wine through qemu about a minute, more on a loaded machine. Every
# wait for something the program does allows for it.
STARTUP = float(os.environ.get("KORVANE_WINE_STARTUP_SECONDS", "0"))

# Service states in the service control manager's numbering.
STOPPED, START_PENDING, STOP_PENDING, RUNNING, CONTINUE_PENDING, PAUSE_PENDING, PAUSED = range(1, 8)


def windows_path(path, drive_c=DRIVE_C):
    """C:\\... for a path inside the prefix's drive C."""
    relative = pathlib.Path(path).relative_to(drive_c)
    return "C:\\" + str(relative).replace("/", "\\")


def wine(*args, debug="-all", env=None, timeout=60, cwd=None):
    timeout += STARTUP
    environment = dict(os.environ, WINEDEBUG=debug)
    environment.update(env or {})
    return subprocess.run([WINE, *map(str, args)], capture_output=True, text=True, errors="replace",
                          timeout=timeout, env=environment, cwd=cwd)


def svcctl(command):
    """One line of svcctl.exe's answer, as a dict of its numbers."""
    result = wine(SVCCTL, command, SERVICE)
    words = result.stdout.split()
    if result.returncode != 0:
        return {"ERROR": int(words[1]) if len(words) > 1 else -1}
    return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def service_config():
    result = wine(SVCCTL, "config", SERVICE)
    assert result.returncode == 0, result.stdout
    return dict(line.split(" ", 1) if " " in line else (line, "") for line in result.stdout.splitlines())


def wait_state(state, timeout=20.0):
    deadline = time.monotonic() + timeout + STARTUP
    status = {}
    while time.monotonic() < deadline:
        status = svcctl("query")
        if status.get("STATE") == state:
            return status
        time.sleep(0.2)
    raise AssertionError(f"service did not reach state {state}: {status}")


class ServiceInstall:
    """The program file copied into the prefix (C:\\<name>\\korvane.exe),
    registered with /install /silent, and removed again at the end."""

    def __init__(self, name, settings, drive_c=DRIVE_C):
        self.drive_c = drive_c
        self.dir = drive_c / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        self.log_dir = self.dir / "logs"
        self.log_dir.mkdir()
        self.exe = self.dir / "korvane.exe"
        shutil.copy(EXE, self.exe)
        self.settings = settings.replace("{logs}", windows_path(self.log_dir, drive_c))

    def write_settings(self, directory):
        (directory / "Korvane.ini").write_bytes(self.settings.replace("\n", "\r\n").encode("ascii"))

    def run(self, *args, **kwargs):
        return wine(windows_path(self.exe), *args, **kwargs)

    def install(self):
        result = self.run("/install", "/silent")
        assert result.returncode == 0, result.stderr
        return result

    def remove(self):
        status = svcctl("query")
        if "ERROR" in status:
            return  # not registered: an uninstall would show its error box
        if status.get("STATE") != STOPPED:
            svcctl("stop")
            wait_state(STOPPED)
        self.run("/uninstall", "/silent")

    def log_text(self):
        files = sorted(self.log_dir.glob("Korvane*.LOG"))
        return "".join(f.read_bytes().decode("cp932", errors="replace") for f in files)

    def wait_log(self, pattern, timeout=20.0):
        deadline = time.monotonic() + timeout + STARTUP
        while time.monotonic() < deadline:
            if re.search(pattern, self.log_text(), re.M):
                return self.log_text()
            time.sleep(0.2)
        raise AssertionError(f"log never showed {pattern!r}:\n{self.log_text()}")

    def message_box(self, *args, timeout=30.0):
        """Runs the program file and returns the text of the message box it
        shows (from Wine's msgbox channel); the box is never answered, so the
        program is killed once it shows. None when it ends without one."""
        environment = dict(os.environ, WINEDEBUG="+msgbox")
        process = subprocess.Popen([WINE, windows_path(self.exe, self.drive_c), *args], env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, errors="replace")
        deadline = time.monotonic() + timeout + STARTUP
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([process.stderr], [], [], 0.2)
                if not ready:
                    continue
                line = process.stderr.readline()
                if not line:
                    return None
                found = re.search(r'msgbox:MSGBOX_OnInit L"(.*)"', line)
                if found:
                    return found.group(1).replace('\\"', '"')
            raise AssertionError("the program neither ended nor showed a box")
        finally:
            process.kill()
            process.wait()


class SystemLog:
    """What the services write to Wine's debug channels from now on."""

    def __init__(self):
        self.start = SYSTEM_LOG.stat().st_size if SYSTEM_LOG.exists() else 0

    def text(self):
        if not SYSTEM_LOG.exists():
            return ""
        with open(SYSTEM_LOG, "rb") as f:
            f.seek(self.start)
            return f.read().decode("utf-8", errors="replace")

    def wait(self, pattern, timeout=20.0):
        deadline = time.monotonic() + timeout + STARTUP
        while time.monotonic() < deadline:
            if re.search(pattern, self.text(), re.M):
                return self.text()
            time.sleep(0.2)
        raise AssertionError(f"Wine's debug output never showed {pattern!r}:\n{self.text()}")
