"""Loads a recording of the tavro tool, prints what it holds, and draws its first channels.

    PYTHONPATH=build/native/python /usr/bin/python3 examples/python/plot_recording.py take1.bin traces.png
"""

import sys

import numpy

import tavro
import tavro.plot


def main(path: str, image: str) -> None:
    recording = tavro.load(path)
    rows, columns = recording.data.shape
    print("%s: %d channels x %d rows at %.6g Hz (%.3f s), started %s"
          % (path, columns, rows, float(recording.rate), rows / recording.rate,
             recording.start_time or "at an unknown time"))
    for stream, first_row, count in recording.filled:
        print("  stream %d: rows %d to %d were lost and hold 0" % (stream, first_row, first_row + count - 1))
    # The data is mapped, not read: this touches only the first second of the first channel.
    second = recording.data[: int(recording.rate), 0].astype(numpy.float64)
    print("  %s, first second: mean %.1f, RMS %.1f" % (recording.channels[0], second.mean(), numpy.sqrt((second ** 2).mean())))
    figure = tavro.plot.plot_recording(recording, recording.channels[:8], (0, 1))
    figure.savefig(image)
    print("wrote", image)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot_recording.py RECORDING IMAGE.png")
    try:
        main(sys.argv[1], sys.argv[2])
    except tavro.Error as e:
        sys.exit("plot_recording: %s" % e)
