# SPDX-License-Identifier: MIT
"""A test host's own echo responder: answers every N-th echo request.

Runs inside a namespace whose kernel ignores echo requests
(net.ipv4.icmp_echo_ignore_all=1) and answers from user space, so a test can
make a host that answers only some exchanges, late, or wrongly.  A local
route in that namespace (``ip route add local 198.18.0.0/16 dev lo``) makes
a whole range of addresses its own: every address in it answers, from
itself.  Prints "ready" once listening.

    python3 icmp_responder.py EVERY [--delay MS] [--from ADDRESS] [--spoil-cookie]

    EVERY           answer requests number EVERY, 2*EVERY, ...
    --delay MS      each reply leaves MS milliseconds after its request came
    --from ADDRESS  replies come from ADDRESS instead of the address asked
                    (another host answering with the right numbers)
    --spoil-cookie  bytes 12 to 19 of the reply differ from the request's
                    (what another process's reply with the same identifier
                    and sequence, or an earlier exchange's, carries)
    --jitter MS     each reply's delay varies by up to MS either way (a fixed
                    pseudo-random sequence)
    --drop PATTERN  request number i (counted from 0) is not answered when
                    the pattern's character at i modulo its length is "1"
    --by-sequence   i is the request's own sequence number instead, so that
                    two pingers running at once each lose the pattern's share
"""

import argparse
import heapq
import random
import select
import socket
import struct
import time

# Linux, as root: beyond net.core.rmem_max and wmem_max.
SO_SNDBUFFORCE = 32
SO_RCVBUFFORCE = 33


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def ip_header(source: str, destination: str, length: int) -> bytes:
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + length, 0, 0, 64, socket.IPPROTO_ICMP, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:]


def late(args, rng):
    """A reply's delay in ms: the delay, varied by the jitter."""
    return max(0.0, args.delay + (rng.uniform(-args.jitter, args.jitter) if args.jitter else 0.0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("every", type=int)
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--from", dest="source")
    parser.add_argument("--spoil-cookie", action="store_true")
    parser.add_argument("--jitter", type=float, default=0)
    parser.add_argument("--drop", default="")
    parser.add_argument("--by-sequence", action="store_true")
    args = parser.parse_args()
    rng = random.Random(28)
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    # A burst of requests must not overflow the test host's own queue.
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 1 << 24)
    # Replies leave with the source written here: the address asked, which
    # the kernel would not choose for an address of a local route.
    out = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    out.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    out.setsockopt(socket.SOL_SOCKET, SO_SNDBUFFORCE, 1 << 24)
    print("ready", flush=True)
    seen = 0
    due = []  # (when, order, datagram, destination)
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        if select.select([sock], [], [], timeout)[0]:
            # Everything queued, before any reply leaves.
            while True:
                try:
                    packet = sock.recv(2048, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                header = (packet[0] & 0x0F) * 4
                icmp = packet[header:]
                if len(icmp) < 8 or icmp[0] != 8:
                    continue
                seen += 1
                if seen % args.every:
                    continue
                index = struct.unpack("!H", icmp[6:8])[0] if args.by_sequence else seen - 1
                if args.drop and args.drop[index % len(args.drop)] == "1":
                    continue
                asker = socket.inet_ntoa(packet[12:16])
                asked = socket.inet_ntoa(packet[16:20])
                reply = bytearray(icmp)
                reply[0] = 0
                if args.spoil_cookie and len(reply) >= 20:
                    reply[12:20] = bytes(b ^ 0xA5 for b in reply[12:20])
                reply[2:4] = b"\0\0"
                reply[2:4] = struct.pack("!H", checksum(bytes(reply)))
                datagram = ip_header(args.source or asked, asker, len(reply)) + bytes(reply)
                heapq.heappush(due, (time.monotonic() + late(args, rng) / 1000, seen, datagram, asker))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, datagram, asker = heapq.heappop(due)
            out.sendto(datagram, (asker, 0))


if __name__ == "__main__":
    main()
