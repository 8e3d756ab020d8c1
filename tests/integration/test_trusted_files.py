# SPDX-License-Identifier: MIT
"""As root the service runs nothing another user can change: the settings
file, its directory, the AlertCommand program, the interpreter its "#!"
line names (and that one's, in turn), and every directory on the way to
them must belong to root and be writable by nobody else; so must the
directories it writes in (the log's, the metrics file's, the history's). -install
refuses such a directory (exit status 1, no unit written) and the service
refuses to start (one event-log entry, a failed stop naming the file).

Each row lays out the files under a directory of the test's own, owned by
root with mode 0755: the service's directory work/ with Korvane.ini, the
program bin/alert.sh, and what the row changes. uid 1000 stands for a user:
no account is needed to own a file."""
import os
import pathlib

import pytest

from korvane_harness import KorvaneService, run_korvane

USER = 1000


def layout(base, row):
    """Makes the row's files; the directory to run in."""
    os.chmod(base, 0o755)
    (base / "tmp").mkdir(mode=0o777)
    os.chmod(base / "tmp", 0o1777)  # as /tmp is
    (base / "home" / "alice" / "bin").mkdir(parents=True)
    os.chown(base / "home" / "alice", USER, USER)
    (base / "bin").mkdir()
    work = base / ("tmp/work" if row == "in a directory below a sticky one" else "work")
    work.mkdir()
    elsewhere = row in ("program in a user's directory", "program through a user's link")
    program = base / ("home/alice/bin" if elsewhere else "bin") / "alert.sh"
    interpreter = {
        "interpreter with an argument": "/bin/sh -e",
        "interpreter in a directory open to all": f"{base}/open/sh",
        "interpreter of a user in a sticky directory": f"{base}/tmp/sh",
        "interpreter's interpreter writable by others": f"{base}/bin/inner.sh",
    }.get(row, "/bin/sh")
    program.write_text(f"#!{interpreter}\nexit 0\n")
    program.chmod(0o755)
    if row == "interpreter in a directory open to all":
        (base / "open").mkdir()
        os.chmod(base / "open", 0o757)
        (base / "open" / "sh").symlink_to("/bin/sh")
    if row == "interpreter of a user in a sticky directory":
        (base / "tmp" / "sh").write_text("")
        os.chown(base / "tmp" / "sh", USER, USER)
    if row == "interpreter's interpreter writable by others":
        (base / "bin" / "inner.sh").write_text(f"#!  {base}/bin/shell\n")
        (base / "bin" / "shell").write_text("")
        os.chmod(base / "bin" / "shell", 0o757)
    if row == "program through a user's link":
        (base / "bin" / "link.sh").symlink_to(program)
        program = base / "bin" / "link.sh"
    (base / "logs").mkdir(mode=0o755)
    (base / "tmp" / "logs").mkdir(mode=0o755)
    (base / "var").mkdir(mode=0o755)
    written = {
        "log directory writable by others": f"LogFilePath={base}/logs\n",
        "log directory below a sticky one": f"LogFilePath={base}/tmp/logs\n",
        "metrics file in a user's directory": f"LogFilePath=NOLOG\nMetricsFile={base}/home/alice/korvane.prom\n",
        "history directory writable by its group": "LogFilePath=NOLOG\nHistoryFile=../var/history.db\n",
    }.get(row, "LogFilePath=NOLOG\n")
    (work / "Korvane.ini").write_text(f"[Default]\n{written}AlertCommand={program}\n")
    change = {
        "settings of another user": lambda: os.chown(work / "Korvane.ini", USER, USER),
        "settings writable by others": lambda: os.chmod(work / "Korvane.ini", 0o646),
        "settings directory writable by its group": lambda: os.chmod(work, 0o775),
        "settings directory sticky and open to all": lambda: os.chmod(work, 0o1777),
        "program writable by its group": lambda: os.chmod(program, 0o775),
        "program's directory of another user": lambda: os.chown(base / "bin", USER, USER),
        "log directory writable by others": lambda: os.chmod(base / "logs", 0o757),
        "history directory writable by its group": lambda: os.chmod(base / "var", 0o775),
    }.get(row)
    if change:
        change()
    return work


# row: the refusal's reason with BASE for the test's directory, or None.
ROWS = {
    "all root's": None,
    "in a directory below a sticky one": None,
    "settings of another user": "Untrusted file BASE/work/Korvane.ini: owned by uid 1000, not by root",
    "settings writable by others": "Untrusted file BASE/work/Korvane.ini: writable by others",
    "settings directory writable by its group": "Untrusted directory BASE/work: writable by its group (gid 0)",
    "settings directory sticky and open to all": "Untrusted directory BASE/work: writable by its group (gid 0)",
    "program writable by its group": "Untrusted file BASE/bin/alert.sh: writable by its group (gid 0)",
    "program's directory of another user": "Untrusted directory BASE/bin: owned by uid 1000, not by root",
    "program in a user's directory": "Untrusted directory BASE/home/alice: owned by uid 1000, not by root",
    "program through a user's link": "Untrusted directory BASE/home/alice: owned by uid 1000, not by root",
    "interpreter with an argument": None,
    "interpreter in a directory open to all":
        "Untrusted directory BASE/open: writable by others (the interpreter of BASE/bin/alert.sh)",
    "interpreter of a user in a sticky directory":
        "Untrusted directory BASE/tmp: writable by its group (gid 0) (the interpreter of BASE/bin/alert.sh)",
    "interpreter's interpreter writable by others":
        "Untrusted file BASE/bin/shell: writable by others (the interpreter of BASE/bin/inner.sh)",
    "log directory writable by others": "Untrusted directory BASE/logs: writable by others",
    "log directory below a sticky one": None,
    "metrics file in a user's directory": "Untrusted directory BASE/home/alice: owned by uid 1000, not by root",
    "history directory writable by its group": "Untrusted directory BASE/var: writable by its group (gid 0)",
}


@pytest.mark.parametrize("row", ROWS)
def test_install_and_start_refuse_what_another_user_can_change(tmp_path, row):
    base = tmp_path / "files"
    base.mkdir()
    work = layout(base, row)
    reason = ROWS[row] and ROWS[row].replace("BASE", str(base))

    units = tmp_path / "units"
    units.mkdir()
    installed = run_korvane(["-install", "-silent"], workdir=work,
                            setup=f"mount --bind {units} /etc/systemd/system")
    if reason is None:
        assert installed.returncode == 0, installed.stderr
        assert (units / "Korvane.service").exists()
    else:
        assert installed.returncode == 1
        assert installed.stderr == f'Service "Korvane" could not be installed: {reason}\n'
        assert list(units.iterdir()) == []

    with KorvaneService(workdir=work) as service:
        if reason is None:
            service.wait_running()
            assert service.stop() == 0
            return
        assert service.wait_exit() == 1
        stopped = service.reports()[-1]
        assert stopped.state == "SERVICE_STOPPED"
        assert stopped.reason == f"Service failed to start: {reason}"
        assert [e.message for e in service.events()] == [f"Service failed to start: {reason}"]
