#!/usr/bin/env python3
"""A device's discovery side, run inside a device namespace: answers each 0x04 probe that reaches
port 49576 with one datagram of a chosen size, after a chosen delay, from the device port and
optionally from a second port as well."""
import argparse
import select
import socket
import time

PROBE = 0x04
DEVICE_PORT = 49576


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready-file", required=True, help="created once the sockets are bound")
    parser.add_argument("--delay-ms", type=int, default=0, help="wait before each answer")
    parser.add_argument("--size", type=int, default=1, help="length of each answer")
    parser.add_argument("--first-only", action="store_true", help="answer only the first probe")
    parser.add_argument("--also-from-port", type=int, default=0, help="answer from this port too")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("0.0.0.0", DEVICE_PORT))
    senders = [listener]
    if args.also_from_port:
        extra = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        extra.bind(("0.0.0.0", args.also_from_port))
        senders.append(extra)
    open(args.ready_file, "w").close()

    answer = bytes(i & 0xFF for i in range(args.size))
    due = []  # (time, client address)
    probes = 0
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        readable, _, _ = select.select([listener], [], [], timeout)
        if readable:
            data, client = listener.recvfrom(65536)
            if data[:1] == bytes([PROBE]) and not (args.first_only and probes > 0):
                probes += 1
                due.append((time.monotonic() + args.delay_ms / 1000.0, client))
                due.sort()
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, client = due.pop(0)
            for sender in senders:
                sender.sendto(answer, client)


if __name__ == "__main__":
    main()
