"""Records one second of a headstage into numpy and prints each channel's RMS.

    PYTHONPATH=build/native/python /usr/bin/python3 examples/python/record_rms.py HOST [CHANNELS]

CHANNELS as in the tool, default Headstage1/ai1-64.
"""

import sys

import numpy

import tavro


def main(host: str, channels: list[str]) -> None:
    with tavro.open(host) as device:
        print("device %s, serial %s" % (host, device.serial))
        with device.acquire(*channels) as acquisition:
            block = acquisition.read(int(acquisition.rate), timeout=5)  # one second, rows x channels
        rms = numpy.sqrt(numpy.mean(block.astype(numpy.float64) ** 2, axis=0))
        for name, value in zip(acquisition.channels, rms):
            print("%-22s RMS %9.1f" % (name, value))
        # Known once rows were read (None before).
        print("%d rows from %s (device time stamp %s), %d datagrams lost, %d ranges filled"
              % (len(block), acquisition.start_time, acquisition.first_timestamp,
                 acquisition.lost, len(acquisition.filled)))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: record_rms.py HOST [CHANNELS...]")
    try:
        main(sys.argv[1], sys.argv[2:] or ["Headstage1/ai1-64"])
    except tavro.Error as e:
        sys.exit("record_rms: %s" % e)
