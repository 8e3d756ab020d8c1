"""A test host's own echo responder: answers every N-th echo request,
optionally late and by a loss pattern.

Runs inside a namespace whose kernel ignores echo requests
(net.ipv4.icmp_echo_ignore_all=1) and answers from user space, so a test can
make a host that answers only some exchanges, or answers slowly.  Prints
"ready" once listening.

    python3 icmp_responder.py EVERY   # answer requests number EVERY, 2*EVERY, ...
    python3 icmp_responder.py 1 --delay 5 --jitter 2 --drop 0000000001
        # every reply 5 ms +/- up to 2 ms late (a fixed pseudo-random
        # sequence), and request number i dropped when the pattern's
        # character at i modulo its length is "1"
"""

import argparse
import heapq
import random
import select
import socket
import struct
import time


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("every", type=int)
    parser.add_argument("--delay", type=float, default=0.0, help="ms added to every reply")
    parser.add_argument("--jitter", type=float, default=0.0, help="ms, uniform in [-jitter, +jitter]")
    parser.add_argument("--drop", default="", help="loss pattern over the requests seen: 1 drops")
    args = parser.parse_args()
    rng = random.Random(28)
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    print("ready", flush=True)
    seen = 0
    pending = []  # (due, order, reply, source)
    while True:
        timeout = None
        if pending:
            timeout = max(0.0, pending[0][0] - time.monotonic())
        readable, _, _ = select.select([sock], [], [], timeout)
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, reply, source = heapq.heappop(pending)
            sock.sendto(reply, (source, 0))
        if not readable:
            continue
        packet, (source, _) = sock.recvfrom(2048)
        arrived = time.monotonic()
        header = (packet[0] & 0x0F) * 4
        icmp = packet[header:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        seen += 1
        if seen % args.every:
            continue
        if args.drop and args.drop[(seen - 1) % len(args.drop)] == "1":
            continue
        reply = bytearray(icmp)
        reply[0] = 0
        reply[2:4] = b"\0\0"
        reply[2:4] = struct.pack("!H", checksum(bytes(reply)))
        late = args.delay + (rng.uniform(-args.jitter, args.jitter) if args.jitter else 0.0)
        if late <= 0:
            sock.sendto(bytes(reply), (source, 0))
        else:
            heapq.heappush(pending, (arrived + late / 1000.0, seen, bytes(reply), source))


if __name__ == "__main__":
    main()
