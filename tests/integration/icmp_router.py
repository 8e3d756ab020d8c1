# SPDX-License-Identifier: MIT
"""A router with no way on, in user space: answers every echo request for
the given prefix with a host-unreachable that quotes it, as a router does,
and without the kernel's rate limit on such errors.  Runs inside the peer
namespace, which takes the prefix as local (so the requests reach a raw
socket there) and ignores echo requests itself.  Prints "ready" once
listening.

    python3 icmp_router.py 198.18.0.
"""

import socket
import struct
import sys

from icmp_responder import checksum


def main():
    prefix = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    print("ready", flush=True)
    while True:
        packet, (source, _) = sock.recvfrom(2048)
        header = (packet[0] & 0x0F) * 4
        destination = socket.inet_ntoa(packet[16:20])
        if packet[header] != 8 or not destination.startswith(prefix):
            continue
        body = struct.pack("!BBHI", 3, 1, 0, 0) + packet[:header + 8]
        body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
        sock.sendto(body, (source, 0))


if __name__ == "__main__":
    main()
