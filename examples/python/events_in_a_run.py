"""Loads the files of one mixed `tavro record` run and finds, for each rising edge of a digital
port's bit 0, the headstage row recorded at that moment, through the run's one host time line.

    tavro record HOST Headstage1/ai1-64 PanelDigitalIO/port1 --seconds 60 --out take
    /usr/bin/python3 examples/python/events_in_a_run.py take [PORT]
"""

import sys

import numpy

import tavro


def main(path: str, port: str) -> None:
    run = tavro.load_run(path)
    print(run)
    digital, headstage = run["digital"], run["headstage"]
    line = digital[port] & 1
    edges = numpy.flatnonzero(numpy.diff(line) == 1) + 1  # rows where bit 0 goes from 0 to 1
    # The digital rows' host times, and the headstage rows nearest them, on the run's time line.
    times = digital.time_of(edges)
    inside = (times >= headstage.time_of(0)) & (times <= headstage.time_of(headstage.data.shape[0] - 1))
    rows = headstage.row_at(times[inside])
    for edge, time, row in zip(edges[inside], times[inside], rows):
        print("%s row %d at %.6f s of the run: %s row %d" % (port, edge, time - run.start, headstage.channels[0], row))
    print("%d rising edges, %d within the headstage's rows" % (len(edges), int(inside.sum())))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: events_in_a_run.py TAKE [PORT]")
    try:
        main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else "PanelDigitalIO/port1")
    except tavro.Error as e:
        sys.exit("events_in_a_run: %s" % e)
