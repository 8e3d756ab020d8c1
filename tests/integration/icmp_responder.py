"""A test host's own echo responder: answers every N-th echo request.

Runs inside a namespace whose kernel ignores echo requests
(net.ipv4.icmp_echo_ignore_all=1) and answers from user space, so a test can
make a host that answers only some exchanges.  Prints "ready" once listening.

    python3 icmp_responder.py EVERY   # answer requests number EVERY, 2*EVERY, ...
"""

import socket
import struct
import sys


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def main():
    every = int(sys.argv[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    print("ready", flush=True)
    seen = 0
    while True:
        packet, (source, _) = sock.recvfrom(2048)
        header = (packet[0] & 0x0F) * 4
        icmp = packet[header:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        seen += 1
        if seen % every:
            continue
        reply = bytearray(icmp)
        reply[0] = 0
        reply[2:4] = b"\0\0"
        reply[2:4] = struct.pack("!H", checksum(bytes(reply)))
        sock.sendto(bytes(reply), (source, 0))


if __name__ == "__main__":
    main()
