# SPDX-License-Identifier: MIT
"""What the history does with the file HistoryFile names, through the real
program file as a service. It writes, and sets aside when damaged, only a
file it made itself (marked with SQLite's application_id) or a new one,
which it makes 0640; whatever else is there (the settings file after a
typo, another program's database, a FIFO) is left exactly as it was, and
one event says why no history is kept while the cycles go on. A history
made before files were marked, known by its tables, is marked and kept.

Interval=87903664 wraps to a 512 ms timer."""
import contextlib
import os
import sqlite3
import stat
import time

import pytest

from korvane_harness import KorvaneService

FAST = 87903664
MARK = 0x4B6F7276


def ini(history):
    return f"[Default]\nLogFilePath=.\nInterval={FAST}\nPingTimeout=200\nHistoryFile={history}\n[Hosts]\nlo=127.0.0.1\n"


def query(path, sql):
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
        return db.execute(sql).fetchone()[0]


def cycles(path):
    return query(path, "SELECT count(*) FROM cycle")


def application_id(path):
    return query(path, "PRAGMA application_id")


def database(path, application):
    with contextlib.closing(sqlite3.connect(path)) as db:
        db.execute(f"PRAGMA application_id={application}")
        db.execute("CREATE TABLE t(x)")
        db.commit()


def wait_for_cycle(path):
    deadline = time.monotonic() + 30
    while True:
        try:
            if application_id(path) == MARK and cycles(path) >= 1:
                return
        except sqlite3.Error:
            pass  # not made yet
        assert time.monotonic() < deadline, "no cycle written"
        time.sleep(0.2)


def history_of_our_own(work):
    """A history file as the service writes it, after a cycle."""
    with KorvaneService(ini("history.db"), workdir=work) as svc:
        svc.wait_running()
        wait_for_cycle(work / "history.db")
        assert svc.stop() == 0


def unmarked_history(work):
    history_of_our_own(work)
    with contextlib.closing(sqlite3.connect(work / "history.db")) as db:
        db.execute("PRAGMA application_id=0")
        db.commit()
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def damaged_history(work):
    # A marked file whose first page, past the header, is garbage.
    database(work / "history.db", MARK)
    with open(work / "history.db", "r+b") as f:
        f.seek(100)
        f.write(b"\xa5" * 400)


def settings_file(work):
    return "Korvane.ini"


# row: (what is made at HistoryFile, its name, what the event says or None
# for a history kept, whether the file is kept as it was).
ROWS = {
    "none yet": (None, "history.db", None),
    "a history of our own": (history_of_our_own, "history.db", None),
    "a history made before files were marked": (unmarked_history, "history.db",
                                                "was made before history files were marked: marked now."),
    "a damaged history of our own": (damaged_history, "history.db", "is damaged: set aside as"),
    "the settings file": (None, "Korvane.ini", "cannot be written: not an SQLite database; "
                                               "it is left untouched and no history is kept"),
    "another program's database": (lambda w: database(w / "other.db", 7), "other.db",
                                   "cannot be written: an SQLite database of another program (application_id 7); "
                                   "it is left untouched and no history is kept"),
    "an unmarked database of other tables": (lambda w: database(w / "other.db", 0), "other.db",
                                             "cannot be written: an SQLite database without the history's tables; "
                                             "it is left untouched and no history is kept"),
    "a FIFO": (lambda w: os.mkfifo(w / "history.db"), "history.db",
               "cannot be written: not a regular file; it is left untouched and no history is kept"),
}


@pytest.mark.parametrize("row", ROWS)
def test_only_a_history_of_its_own_is_written_or_set_aside(tmp_path, row):
    make, name, said = ROWS[row]
    work = tmp_path / "work"
    work.mkdir()
    (work / "Korvane.ini").write_text(ini(name))
    if make:
        make(work)
    path = work / name
    before = sorted(p.name for p in work.iterdir() if not p.name.endswith(".LOG"))
    content = path.read_bytes() if path.is_file() else None
    untouched = said is not None and "left untouched" in said

    with KorvaneService(workdir=work) as svc:
        svc.wait_running()
        if said:
            event = svc.wait_event(lambda e: said in e.message)
            assert event.message.startswith(f"History file {name} ")
        if not untouched:
            wait_for_cycle(work / name)
        assert svc.stop() == 0
        history_events = [e.message for e in svc.events() if e.message.startswith("History file")]
    assert history_events == ([event.message] if said else [])

    if untouched:
        after = sorted(p.name for p in work.iterdir() if not p.name.endswith(".LOG"))
        assert after == before
        assert (path.read_bytes() if path.is_file() else None) == content
        return
    if "set aside" in (said or ""):
        aside = work / event.message.split(" set aside as ")[1].split(",")[0].rsplit("/", 1)[-1]
        assert aside.read_bytes() == content
    assert application_id(path) == MARK
    assert cycles(path) >= 1
    if make is None:
        assert stat.S_IMODE(path.stat().st_mode) == 0o640
