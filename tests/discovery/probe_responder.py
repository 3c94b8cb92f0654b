#!/usr/bin/env python3
"""A device's discovery side that answers from two ports at once, which tavro-sim does not do:
run inside a device namespace, it answers each 0x04 probe reaching port 49576 with one byte from
the device port and one byte from a second port."""
import argparse
import socket

PROBE = 0x04
DEVICE_PORT = 49576


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready-file", required=True, help="created once the sockets are bound")
    parser.add_argument("--also-from-port", type=int, required=True, help="the second port")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("0.0.0.0", DEVICE_PORT))
    extra = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    extra.bind(("0.0.0.0", args.also_from_port))
    open(args.ready_file, "w").close()

    while True:
        data, client = listener.recvfrom(65536)
        if data[:1] == bytes([PROBE]):
            listener.sendto(b"\x00", client)
            extra.sendto(b"\x00", client)


if __name__ == "__main__":
    main()
