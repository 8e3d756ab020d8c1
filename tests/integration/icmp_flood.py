# SPDX-License-Identifier: MIT
"""A foreign ICMP flood on loopback, bounded in time and in count.

Sends, as fast as it can, echo requests with identifiers other than the one
spared (the kernel answers each, so the replies flood too) and forged
destination-unreachable messages quoting echo requests with such
identifiers, to the given loopback addresses.  Prints "ready" once sending,
and the number of packets sent when done.

    python3 icmp_flood.py SPARED_ID SECONDS MAX_PACKETS ADDRESS...
"""

import random
import socket
import struct
import sys
import time

from icmp_responder import checksum


def icmp(type_, code, rest: bytes) -> bytes:
    body = struct.pack("!BBH", type_, code, 0) + rest
    return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


def main():
    spared = int(sys.argv[1])
    seconds = float(sys.argv[2])
    limit = int(sys.argv[3])
    targets = sys.argv[4:]
    rng = random.Random(1)

    def foreign_id():
        while True:
            value = rng.randrange(65536)
            if value != spared:
                return value

    # Identifiers go on the wire least significant byte first, as the
    # service writes its own.
    packets = []
    for i in range(512):
        target = targets[i % len(targets)]
        request = icmp(8, 0, struct.pack("<HH", foreign_id(), i) + b"E" * 44)
        if i % 4 == 3:
            quoted_ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 72, 0, 0, 64, 1, 0,
                                    socket.inet_aton("127.0.0.1"), socket.inet_aton(target))
            packets.append((icmp(3, 3, b"\0" * 4 + quoted_ip + request[:8]), target))
        else:
            packets.append((request, target))

    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    print("ready", flush=True)
    sent = 0
    deadline = time.monotonic() + seconds
    while sent < limit and time.monotonic() < deadline:
        for packet, target in packets:
            sock.sendto(packet, (target, 0))
        sent += len(packets)
    print(sent, flush=True)


if __name__ == "__main__":
    main()
