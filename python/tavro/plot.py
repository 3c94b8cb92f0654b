"""Stacked traces of a recording, drawn off-screen with matplotlib's Agg renderer."""

import re

import numpy
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.patches import Rectangle

from ._tavro import Error

TRACE_COLOUR = "black"
FILLED_COLOUR = "#f2a0a0"
# Above this many rows per trace, each trace is drawn as its minimum/maximum envelope over
# buckets of rows: the picture is the same at screen resolution and drawing stays fast.
_MAX_POINTS = 4000


def select_channels(recording, selection):
    """Column indices of the channels named in `selection` (None: every channel), in the order
    given. An item is a channel name ("Headstage1/ai5"), a module ("Headstage1": all of its
    channels in the recording), or a module with a list of inputs or ports in the tool's syntax
    ("Headstage1/ai1-4,ai9", "PanelDigitalIO/port1-3")."""
    if not selection:
        return list(range(len(recording.channels)))
    columns = {name: i for i, name in enumerate(recording.channels)}
    chosen = []
    for item in selection:
        for name in _expand(item, recording.channels):
            if name not in columns:
                raise Error("the recording has no channel %s (it has %s)" % (name, _summary(recording.channels)))
            chosen.append(columns[name])
    return chosen


def parse_seconds(text):
    """"A:B" in seconds, either end may be left out: (A or None, B or None); None: everything."""
    if text is None:
        return None, None
    match = re.fullmatch(r"\s*([0-9.]*)\s*:\s*([0-9.]*)\s*", text)
    try:
        if not match:
            raise ValueError
        start, end = (float(v) if v else None for v in match.groups())
    except ValueError:
        raise Error("--seconds takes A:B in seconds (for example 0.5:2 or :1), not %r" % text) from None
    if start is not None and end is not None and end <= start:
        raise Error("--seconds %s: the end must lie after the start" % text)
    return start, end


def plot_recording(recording, channels=None, seconds=(None, None)):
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
    figure = Figure(figsize=(12, max(3.0, 0.4 * len(columns) + 1.2)), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_axes((0.16, 0.1, 0.8, 0.85))
    count = len(columns)
    window = numpy.asarray(recording.data[first:last, columns], dtype=numpy.float64)
    if window.size:
        centres = numpy.median(window, axis=0)
        spread = numpy.max(numpy.abs(window - centres), axis=0)
        scale = 0.45 / spread.max() if spread.max() > 0 else 1.0
    else:
        centres, scale = numpy.zeros(count), 1.0
    for position, column in enumerate(columns):
        line = count - 1 - position
        times, values = _envelope(window[:, position], first, rate)
        axes.plot(times, line + (values - centres[position]) * scale, color=TRACE_COLOUR, linewidth=0.8)
        for begin, end in _filled_rows(recording, recording.stream_ids[column], first, last):
            axes.add_patch(Rectangle((begin / rate, line - 0.5), (end - begin) / rate, 1.0,
                                     facecolor=FILLED_COLOUR, edgecolor="none", zorder=0))
    axes.set_yticks(range(count))
    axes.set_yticklabels([recording.channels[c] for c in reversed(columns)])
    axes.set_ylim(-0.5, count - 0.5)
    axes.set_xlim(first / rate, max(last, first + 1) / rate)
    axes.set_xlabel("time (s)")
    return figure


def _row_range(seconds, rate, rows):
    start, end = seconds
    first = 0 if start is None else min(rows, int(round(start * rate)))
    last = rows if end is None else min(rows, int(round(end * rate)))
    if last <= first:
        raise Error("the recording has no samples between %s and %s s (it lasts %.6g s)"
                    % (start or 0, end if end is not None else "the end", rows / rate))
    return first, last


def _envelope(values, first, rate):
    """Times and values of one trace; long traces as the min/max envelope of row buckets."""
    if len(values) <= _MAX_POINTS:
        return (first + numpy.arange(len(values))) / rate, values
    bucket = -(-len(values) // (_MAX_POINTS // 2))
    whole = len(values) // bucket * bucket
    blocks = values[:whole].reshape(-1, bucket)
    pairs = numpy.column_stack((blocks.min(axis=1), blocks.max(axis=1)))
    starts = first + numpy.arange(len(blocks)) * bucket
    times = numpy.column_stack((starts, starts + bucket / 2))
    if whole < len(values):
        tail = values[whole:]
        pairs = numpy.vstack((pairs, [[tail.min(), tail.max()]]))
        times = numpy.vstack((times, [[first + whole, first + whole + len(tail) / 2]]))
    return times.ravel() / rate, pairs.ravel()


def _filled_rows(recording, stream, first, last):
    for filled_stream, begin, count in recording.filled:
        if filled_stream == stream and begin < last and begin + count > first:
            yield max(begin, first), min(begin + count, last)


def _expand(item, names):
    module, _, inputs = item.partition("/")
    if not inputs:
        members = [n for n in names if n.split("/")[0] == module]
        return members or [item]
    expanded = []
    for part in inputs.split(","):
        match = re.fullmatch(r"([a-z]+)(\d+)(?:-(?:[a-z]+)?(\d+))?", part)
        if not match:
            expanded.append(module + "/" + part)
            continue
        prefix, low, high = match.group(1), int(match.group(2)), int(match.group(3) or match.group(2))
        if high < low:
            raise Error("%s: the range %s runs backwards" % (item, part))
        expanded.extend("%s/%s%d" % (module, prefix, k) for k in range(low, high + 1))
    return expanded


def _summary(names):
    return ", ".join(names) if len(names) <= 4 else "%s ... %s" % (", ".join(names[:3]), names[-1])
