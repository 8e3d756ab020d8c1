# SPDX-License-Identifier: MIT
"""Test hosts in network namespaces that the test itself creates.

A `TestNet` makes two namespaces joined by a veth pair on a private test
subnet: the *monitor* side, where the program under test runs (loopback up),
and the *peer* side, the test host.  Nothing is ever sent outside them.

    with TestNet() as net:
        net.peer_ip          # the test host's address (answers pings)
        net.absent_ip        # an address on the subnet with no host behind it
        net.silence_peer()   # the peer's kernel ignores echo requests
        net.run_in_peer([...])  # a process inside the peer namespace
        net.monitor          # name of the monitor namespace (for ip netns exec)
"""

import itertools
import os
import subprocess

_counter = itertools.count()


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


class TestNet:
    __test__ = False  # not a test class, for pytest

    def __init__(self):
        n = next(_counter)
        tag = f"{os.getpid() % 100000}x{n}"
        self.monitor = f"kvm{tag}"
        self.peer = f"kvp{tag}"
        self._dev_monitor = f"kva{tag}"
        self._dev_peer = f"kvb{tag}"
        # Private namespaces: the same subnet in two tests never meets.
        self.prefix = "10.213.7"
        self.monitor_ip = f"{self.prefix}.1"
        self.peer_ip = f"{self.prefix}.2"
        self.absent_ip = f"{self.prefix}.3"
        self._procs = []

    def __enter__(self):
        try:
            _ip("netns", "add", self.monitor)
            _ip("netns", "add", self.peer)
            _ip("link", "add", self._dev_monitor, "type", "veth", "peer", "name", self._dev_peer)
            _ip("link", "set", self._dev_monitor, "netns", self.monitor)
            _ip("link", "set", self._dev_peer, "netns", self.peer)
            for ns, dev, addr in ((self.monitor, self._dev_monitor, self.monitor_ip),
                                  (self.peer, self._dev_peer, self.peer_ip)):
                _ip("-n", ns, "link", "set", "lo", "up")
                _ip("-n", ns, "addr", "add", f"{addr}/24", "dev", dev)
                _ip("-n", ns, "link", "set", dev, "up")
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for p in self._procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        _ip("netns", "del", self.monitor, check=False)
        _ip("netns", "del", self.peer, check=False)

    def silence_peer(self):
        """The peer's kernel stops answering echo requests."""
        self.sysctl(self.peer, "net.ipv4.icmp_echo_ignore_all", "1")

    def sysctl(self, ns, key, value):
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-qw", f"{key}={value}"], check=True)

    def route(self, kind, destination):
        """Adds an 'unreachable' or 'blackhole' route on the monitor side."""
        _ip("-n", self.monitor, "route", "add", kind, destination)

    def run_in(self, ns, argv, **kwargs):
        p = subprocess.Popen(["ip", "netns", "exec", ns, *argv], **kwargs)
        self._procs.append(p)
        return p

    def run_in_peer(self, argv, **kwargs):
        return self.run_in(self.peer, argv, **kwargs)

    def run_in_monitor(self, argv, **kwargs):
        return self.run_in(self.monitor, argv, **kwargs)
