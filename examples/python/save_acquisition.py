"""Acquires a few seconds in Python and saves them in the tavro tool's format, so that
tavro.load, Neo, MNE and `tavro verify` read them as they read the tool's recordings.

    /usr/bin/python3 examples/python/save_acquisition.py HOST OUT.bin [SECONDS [CHANNELS...]]

CHANNELS as in the tool, default Headstage1/ai1-64; SECONDS default 2.
"""

import sys

import tavro


def main(host: str, out: str, seconds: float, channels: list[str]) -> None:
    with tavro.open(host) as device:
        with device.acquire(*channels) as acquisition:
            block = acquisition.read(round(seconds * acquisition.rate), timeout=seconds + 5)
        # Everything the sidecar needs comes from the acquisition: the exact rate, the column
        # names and streams, the filled ranges, and when row 0 arrived.
        recording = tavro.save(out, block, rate=acquisition.rate, channels=acquisition.channels,
                               stream_ids=acquisition.stream_ids, filled=acquisition.filled,
                               first_timestamp=acquisition.first_timestamp, start_time=acquisition.start_time,
                               device=device, mask=True)
    print("saved %d rows x %d channels at %s Hz into %s (sidecar %s), %d ranges filled"
          % (recording.data.shape[0], recording.data.shape[1], recording.rate, recording.path,
             recording.sidecar_path, len(recording.filled)))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: save_acquisition.py HOST OUT.bin [SECONDS [CHANNELS...]]")
    try:
        main(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 2.0,
             sys.argv[4:] or ["Headstage1/ai1-64"])
    except tavro.Error as e:
        sys.exit("save_acquisition: %s" % e)
