# SPDX-License-Identifier: MIT
"""-check: the real program file reads a settings file, shows what the
service would use and its problems, starts nothing and writes nothing.
(The table of broken files is tests/unit/settings/SettingsCheck_test.cpp.)"""
import os

from korvane_harness import run_korvane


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
