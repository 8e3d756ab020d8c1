# SPDX-License-Identifier: MIT
"""Reading the activity log that a service run writes.

    lines(log_dir)        # [(stamp or None, text)]: a line without a stamp
                          # continues the text of the line before it
    texts(log_dir)        # the texts alone, stamps checked and removed
    wait_for(log_dir, predicate)   # polls until predicate(texts) holds
"""
import re
import time

from korvane_harness import TIMEOUT

# The C locale's forms: ISO date, then the 24-hour time unless it is exactly
# midnight.
STAMP = re.compile(r"\A\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)? ")
START = "---------- Pinging Start."
TERMINATED = "========== Service-Execute Terminated."


def log_files(log_dir):
    return sorted(log_dir.glob("Korvane*.LOG"))


def content(log_dir):
    return b"".join(path.read_bytes() for path in log_files(log_dir)).decode("latin-1")


def lines(log_dir, running=False):
    """running: the service may be writing a line right now. A line that
    crosses a page boundary of the file reaches a reader in two steps, so
    an unfinished last line is left out instead of failing the test."""
    text = content(log_dir)
    if running:
        end = text.rfind("\r\n")
        text = text[: end + 2] if end >= 0 else ""
    if not text:
        return []
    assert text.endswith("\r\n"), text[-60:]
    result = []
    for raw in text[:-2].split("\r\n"):
        m = STAMP.match(raw)
        result.append((m.group(0), raw[m.end():]) if m else (None, raw))
    return result


def texts(log_dir, running=False):
    return [text for _, text in lines(log_dir, running)]


def wait_for(log_dir, predicate, timeout=TIMEOUT, what="log"):
    deadline = time.monotonic() + timeout
    while True:
        current = texts(log_dir, running=True)
        if predicate(current):
            return current
        assert time.monotonic() < deadline, f"{what}: {current!r}"
        time.sleep(0.05)
