# SPDX-License-Identifier: MIT
"""-check: the real program file reads a settings file, shows what the
service would use and its problems, starts nothing and writes nothing.
(The table of broken files is tests/unit/settings/SettingsCheck_test.cpp.)"""
import os

import pytest

from korvane_harness import KorvaneService, run_korvane
from korvane_log import START, texts, wait_for


def test_check_shows_problems_and_starts_nothing():
    result = run_korvane(["-check"], ini_text="[Default]\nLogFilePath=.\nIntervall=5\n[Hosts]\nlo=127.0.0.1\n")
    assert result.returncode == 1
    assert "Ping Hosts:1\n" in result.stdout
    assert result.stdout.endswith("Problem: [Default] Intervall: unknown key\n")
    assert result.events == []


def test_check_of_a_named_file_and_the_slash_form(tmp_path):
    os.chmod(tmp_path, 0o755)
    (tmp_path / "other.ini").write_text("[Default]\nLogFilePath=NOLOG\n[Hosts]\nlo=127.0.0.1\n")
    result = run_korvane(["/CHECK", str(tmp_path / "other.ini")], ini_text="[Default]\nBroken=1\n")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(f"Settings file: {tmp_path / 'other.ini'}\n")
    assert result.stdout.endswith("Log directory: none, logging is off (NOLOG)\nProblems: none\n")
    assert list(tmp_path.iterdir()) == [tmp_path / "other.ini"]


def test_check_of_a_fifo_says_so_without_waiting_for_a_writer(tmp_path):
    os.chmod(tmp_path, 0o755)
    fifo = tmp_path / "Korvane.ini"
    os.mkfifo(fifo)
    result = run_korvane(["-check", str(fifo)], ini_text="[Default]\n")
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout == f"Settings file: {fifo}\nProblem: {fifo}: not a regular file; not read\n"


@pytest.mark.parametrize("value", ["0/3", "4/3", "text"])
def test_check_and_the_start_refuse_a_file_in_the_same_words(tmp_path, value):
    # One reading for both: what the start's failure says, -check says as its problem.
    os.chmod(tmp_path, 0o755)
    (tmp_path / "Korvane.ini").write_text(f"[Default]\nLogFilePath=.\nShard={value}\n[Hosts]\nlo=127.0.0.1\n")
    check = run_korvane(["-check"], workdir=tmp_path)
    start = run_korvane(["-console"], workdir=tmp_path)
    assert (check.returncode, start.returncode) == (1, 1)
    problems = [line[len("Problem: "):] for line in check.stdout.splitlines() if line.startswith("Problem: ")]
    failures = [e.message[len("Service failed to start: "):] for e in start.events]
    assert problems == failures == [
        f"Shard={value} is not a shard (i/N: N at least 1, i from 1 to N): {tmp_path / 'Korvane.ini'}"]


def test_check_shows_the_banner_the_start_logs():
    settings = ("[Default]\nLogFilePath=.\nInterval=87903664\nPingRetryTimes=0\nPingTimeout=200\n"
                "OnHostError=Continue\n[MessageTo]\nops=root\n[Hosts]\nlo=127.0.0.1\nlo2=127.0.0.2\n")
    with KorvaneService(settings) as svc:
        wait_for(svc.workdir, lambda lines: START in lines)
        assert svc.stop() == 0
        banner = texts(svc.workdir)[:texts(svc.workdir).index(START)]
        check = run_korvane(["-check"], workdir=svc.workdir)
    facts = check.stdout.splitlines()
    assert facts[1:facts.index("Log directory: ./")] == banner
    assert banner[-2:] == ["Ping Hosts:2", "OnHostError:Continue"]
