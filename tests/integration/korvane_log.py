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


def lines(log_dir):
    text = content(log_dir)
    if not text:
        return []
    assert text.endswith("\r\n"), text[-60:]
    result = []
    for raw in text[:-2].split("\r\n"):
        m = STAMP.match(raw)
        result.append((m.group(0), raw[m.end():]) if m else (None, raw))
    return result


def texts(log_dir):
    return [text for _, text in lines(log_dir)]


def wait_for(log_dir, predicate, timeout=TIMEOUT, what="log"):
    deadline = time.monotonic() + timeout
    while True:
        current = texts(log_dir)
        if predicate(current):
            return current
        assert time.monotonic() < deadline, f"{what}: {current!r}"
        time.sleep(0.05)
