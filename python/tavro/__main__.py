"""python3 -m tavro: plot a recording, or show what a device holds.

    python3 -m tavro plot RECORDING --out FILE.png [--channels NAME...] [--seconds A:B]
    python3 -m tavro info HOST

Exit status: 0 on success, 1 when the device, the recording or a file fails, 2 for a bad command
line.
"""

from __future__ import annotations

import argparse
import sys
from typing import Optional, Sequence

import tavro


def plot(arguments: argparse.Namespace) -> None:
    from . import plot as plotting
    recording = tavro.load(arguments.recording)
    figure = plotting.plot_recording(recording, arguments.channels,
                                     plotting.parse_seconds(arguments.seconds))
    try:
        figure.savefig(arguments.out)
    except OSError as e:
        raise tavro.Error("cannot write %s: %s" % (arguments.out, e.strerror or e)) from None
    print("%s: %d channels, %s" % (arguments.out, len(figure.axes[0].get_yticks()), arguments.recording))


def info(arguments: argparse.Namespace) -> None:
    with tavro.open(arguments.host) as device:
        modules = device.modules
        print("device         %s\nserial number  %s\n" % (arguments.host, device.serial))
    rows = [("MODULE", "KIND", "READY", "SERIAL", "CHANNELS")]
    for m in modules:
        channels = "-" if not m.channels else "%d (%s)" % (len(m.channels), _span(m.channels))
        rows.append((m.name, m.kind, "yes" if m.ready else "no", m.serial or "-", channels))
    widths = [max(len(row[k]) for row in rows) for k in range(4)]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[4])


def _span(names: Sequence[str]) -> str:
    return names[0] if len(names) == 1 else "%s-%s" % (names[0], names[-1])


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog="python3 -m tavro", description="Tavro devices and recordings.")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    p = commands.add_parser("plot", help="draw a recording's traces into a PNG file",
                            description="Stacked traces of a recording of the tavro tool, filled "
                                        "ranges shaded, time in seconds.")
    p.add_argument("recording", metavar="RECORDING", help="the data file (or its .json sidecar)")
    p.add_argument("--out", required=True, metavar="FILE.png", help="the image to write")
    p.add_argument("--channels", nargs="+", metavar="NAME",
                   help="channels to draw, in order: names (Headstage1/ai5), modules (Headstage1) "
                        "or ranges (Headstage1/ai1-8); default every channel")
    p.add_argument("--seconds", metavar="A:B", help="the time range to draw, in seconds (A: or :B for open ends)")
    p.set_defaults(run=plot)
    i = commands.add_parser("info", help="list a device's serial number and modules",
                            description="The serial number and the modules of the device at HOST.")
    i.add_argument("host", metavar="HOST", help="the device's host name or IPv4 address")
    i.set_defaults(run=info)
    return top


def main(argv: Optional[list[str]] = None) -> int:
    arguments = parser().parse_args(argv)
    try:
        arguments.run(arguments)
    except tavro.Error as e:
        print("tavro: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
