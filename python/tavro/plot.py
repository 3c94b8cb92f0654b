"""Stacked traces of a recording, drawn off-screen with matplotlib's Agg renderer."""

from __future__ import annotations

import re
from typing import Any, Iterator, Optional, Sequence

import numpy
import numpy.typing
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.patches import Rectangle

from ._tavro import InvalidArgument
from .channels import select
from .recording import Recording

TRACE_COLOUR = "black"
FILLED_COLOUR = "#f2a0a0"
# Above this many rows per trace, each trace is drawn as its minimum/maximum envelope over
# buckets of rows: the picture is the same at screen resolution and drawing stays fast.
_MAX_POINTS = 4000


def select_channels(recording: Recording, selection: Optional[Sequence[str]]) -> list[int]:
    """Column indices of the channels named in `selection` (None: every channel), in the order
    given, as tavro.channels.select chooses them."""
    if not selection:
        return list(range(len(recording.channels)))
    return select(selection, recording.channels)


def parse_seconds(text: Optional[str]) -> tuple[Optional[float], Optional[float]]:
    """"A:B" in seconds, either end may be left out: (A or None, B or None); None: everything."""
    if text is None:
        return None, None
    match = re.fullmatch(r"\s*([0-9.]*)\s*:\s*([0-9.]*)\s*", text)
    try:
        if not match:
            raise ValueError
        start, end = (float(v) if v else None for v in match.groups())
    except ValueError:
        raise InvalidArgument("--seconds takes A:B in seconds (for example 0.5:2 or :1), not %r" % text) from None
    if start is not None and end is not None and end <= start:
        raise InvalidArgument("--seconds %s: the end must lie after the start" % text)
    return start, end


def plot_recording(recording: Recording, channels: Optional[Sequence[str]] = None,
                   seconds: tuple[Optional[float], Optional[float]] = (None, None)) -> Figure:
    """A matplotlib Figure with one trace per chosen channel, stacked from the top in the order
    chosen, channel names on the left, time in seconds along the bottom, and every filled range
    shaded on the traces of its stream.

    Each trace is centred on its own line at its median value, so a constant channel lies exactly
    on its name's line; all traces share one vertical scale. `channels` is as for
    select_channels, `seconds` a (start, end) pair in seconds (None for either end).
    """
    columns = select_channels(recording, channels)
    rate = float(recording.rate)
    rows = recording.data.shape[0]
    first, last = _row_range(seconds, rate, rows)
    height = max(3.0, 0.4 * len(columns) + 0.8)  # inches: 0.6 below the traces for the time axis, 0.2 above
    figure = Figure(figsize=(12, height), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_axes((0.16, 0.6 / height, 0.8, 1 - 0.8 / height))
    count = len(columns)
    times, values = _traces(recording.data, first, last, columns)
    centres = numpy.median(values, axis=0)
    spread = numpy.max(numpy.abs(values - centres))
    scale = 0.45 / spread if spread > 0 else 1.0
    for position, column in enumerate(columns):
        line = count - 1 - position
        axes.plot(times / rate, line + (values[:, position] - centres[position]) * scale,
                  color=TRACE_COLOUR, linewidth=0.8)
        for begin, end in _filled_rows(recording, recording.stream_ids[column], first, last):
            axes.add_patch(Rectangle((begin / rate, line - 0.5), (end - begin) / rate, 1.0,
                                     facecolor=FILLED_COLOUR, edgecolor="none", zorder=0))
    axes.set_yticks(range(count))
    axes.set_yticklabels([recording.channels[c] for c in reversed(columns)])
    axes.set_ylim(-0.5, count - 0.5)
    axes.set_xlim(first / rate, max(last, first + 1) / rate)
    axes.set_xlabel("time (s)")
    return figure


def _row_range(seconds: tuple[Optional[float], Optional[float]], rate: float, rows: int) -> tuple[int, int]:
    start, end = seconds
    first = 0 if start is None else min(rows, int(round(start * rate)))
    last = rows if end is None else min(rows, int(round(end * rate)))
    if last <= first:
        raise InvalidArgument("the recording has no samples between %s and %s s (it lasts %.6g s)"
                    % (start or 0, end if end is not None else "the end", rows / rate))
    return first, last


def _traces(data: numpy.typing.NDArray[Any], first: int, last: int,
            columns: list[int]) -> tuple[numpy.typing.NDArray[Any], numpy.typing.NDArray[Any]]:
    """Row times and values (points x columns) of the chosen columns over rows first to last.
    A long window comes as the minimum and maximum of each bucket of rows, read in chunks of about
    a million samples, so that a recording larger than memory is drawn in bounded memory."""
    count = last - first
    if count <= _MAX_POINTS:
        return first + numpy.arange(count, dtype=numpy.float64), numpy.asarray(data[first:last, columns], numpy.float64)
    bucket = -(-count // (_MAX_POINTS // 2))
    starts = numpy.arange(first, last, bucket)
    lows = numpy.empty((len(starts), len(columns)))
    highs = numpy.empty_like(lows)
    chunk_rows = bucket * max(1, (1 << 20) // (bucket * len(columns)))
    for chunk_first in range(first, last, chunk_rows):
        chunk = numpy.asarray(data[chunk_first:min(last, chunk_first + chunk_rows), columns])
        index = (chunk_first - first) // bucket
        whole = len(chunk) // bucket * bucket
        if whole:
            blocks = chunk[:whole].reshape(-1, bucket, len(columns))
            lows[index:index + len(blocks)] = blocks.min(axis=1)
            highs[index:index + len(blocks)] = blocks.max(axis=1)
        if whole < len(chunk):  # the window's last, shorter bucket
            lows[-1] = chunk[whole:].min(axis=0)
            highs[-1] = chunk[whole:].max(axis=0)
    times = numpy.column_stack((starts, starts + bucket / 2)).ravel()
    return times, numpy.stack((lows, highs), axis=1).reshape(-1, len(columns))


def _filled_rows(recording: Recording, stream: int, first: int, last: int) -> Iterator[tuple[int, int]]:
    for filled_stream, begin, count in recording.filled:
        if filled_stream == stream and begin < last and begin + count > first:
            yield max(begin, first), min(begin + count, last)
