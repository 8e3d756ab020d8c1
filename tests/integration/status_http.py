# SPDX-License-Identifier: MIT
"""HTTP requests to the status pages, from the machine's own network or
from inside a test's network namespace (the calling thread enters it for
the request and comes back)."""
import contextlib
import ctypes
import http.client
import json
import os
import socket
import time

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


@contextlib.contextmanager
def in_netns(name):
    """Sockets made inside the block belong to network namespace `name`
    (None: no change)."""
    if name is None:
        yield
        return
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{name}", os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        try:
            yield
        finally:
            if _libc.setns(own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(target)


def free_port(ns=None):
    with in_netns(ns), socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, path, method="GET", headers=None, ns=None, timeout=10):
    """(status, {lower-case header: value}, body bytes)."""
    with in_netns(ns):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        try:
            conn.request(method, path, headers=headers or {})
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            conn.close()


def wait_json(port, path, predicate, ns=None, timeout=20):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            status, _, body = request(port, path, ns=ns)
            if status == 200:
                last = json.loads(body)
                if predicate(last):
                    return last
        except OSError:
            pass
        time.sleep(0.1)
    raise TimeoutError(f"{path}: {last}")
