"""Recordings written by the `tavro record` tool: a flat file of interleaved 16-bit samples and
its JSON sidecar FILE.json, which says how the file is laid out and what was filled."""

import datetime
import fractions
import json
import os

import numpy

from ._tavro import Error

# Sidecar versions whose layout this reader knows: 1, and 2, which added the device's metadata and
# the start time and moved the filled ranges into per-stream entries. Members it does not know are
# ignored, and members that later versions added are optional, so older sidecars keep loading.
_KNOWN_VERSIONS = (1, 2)
_SAMPLE_TYPES = {"int16": "<i2", "uint16": "<u2"}


class Recording:
    """A recording of the `tavro` tool, opened by :func:`load`.

    Attributes:
        data: ``numpy.memmap`` of shape (rows, channels) onto the data file (int16, or uint16 for
            digital ports), read-only; row r holds sample r of every channel.
        rate: the sample rate as an exact ``fractions.Fraction`` in Hz (``float(rate)`` for Hz).
        channels: channel names in column order ("Headstage1/ai5").
        stream_ids: the stream identifier of each column.
        filled: ``(stream_id, first_row, rows)`` of every range filled with 0 because the device's
            data for it was lost.
        start_time: host UTC time (``datetime``) at which row 0 arrived, or None when the sidecar
            does not say.
        first_timestamp: the device time stamp of row 0, or None.
        sidecar: the sidecar's whole content, as a dict.
        path: the data file's path.
    """

    def __init__(self, path, sidecar, data):
        self.path = path
        self.sidecar = sidecar
        self.data = data
        rate = sidecar["sample_rate"]
        self.rate = fractions.Fraction(int(rate["numerator"]), int(rate["denominator"]))
        self.channels = [c["name"] for c in sidecar["channels"]]
        self.stream_ids = [int(c.get("stream", c.get("id"))) for c in sidecar["channels"]]
        self.filled = _filled_ranges(sidecar)
        self.start_time = _start_time(sidecar)
        first = sidecar.get("first_timestamp")
        self.first_timestamp = None if first is None else int(first)

    def __repr__(self):
        return "<tavro.Recording %s: %d rows x %d channels at %s Hz>" % (
            os.path.basename(self.path), self.data.shape[0], self.data.shape[1], float(self.rate))


def load(path):
    """Opens a recording of the `tavro` tool.

    `path` is the data file (``take.bin``) or its sidecar (``take.bin.json``). The samples are
    mapped, not read: ``Recording.data`` is a read-only ``numpy.memmap`` of rows x channels.
    A sidecar of a recording that did not finish gives the complete rows the file holds.
    Raises tavro.Error when the sidecar cannot be read, is not a recording's sidecar, or does not
    match the data file.
    """
    path = os.fspath(path)
    sidecar_path = path if path.endswith(".json") else path + ".json"
    try:
        with open(sidecar_path, encoding="utf-8") as f:
            sidecar = json.load(f)
    except (OSError, ValueError) as e:
        raise Error("cannot read the sidecar %s: %s" % (sidecar_path, e)) from None
    try:
        data_path, (dtype, columns, rows) = _layout(sidecar, sidecar_path)
        recording = Recording(data_path, sidecar, None)
    except (KeyError, TypeError, ValueError) as e:
        raise Error("%s is not a readable recording sidecar: %s" % (sidecar_path, _reason(e))) from None
    try:
        size = os.path.getsize(data_path)
    except OSError as e:
        raise Error("cannot read the data file %s: %s" % (data_path, e.strerror)) from None
    row_bytes = 2 * columns
    if rows is None:
        rows = size // row_bytes
    elif size < rows * row_bytes:
        raise Error("%s holds %d bytes, but its sidecar describes %d rows of %d channels (%d bytes)"
                    % (data_path, size, rows, columns, rows * row_bytes))
    if rows == 0:
        recording.data = numpy.empty((0, columns), dtype=dtype)
    else:
        recording.data = numpy.memmap(data_path, dtype=dtype, mode="r", shape=(rows, columns))
    return recording


def _layout(sidecar, sidecar_path):
    """The data file's path and (dtype, columns, rows or None for "as many as the file holds")."""
    if sidecar.get("format") != "tavro-recording":
        raise ValueError("format is not \"tavro-recording\"")
    version = sidecar.get("version")
    if version not in _KNOWN_VERSIONS:
        raise ValueError("unknown version %r" % (version,))
    sample_type = sidecar.get("sample_type", "int16")
    if sample_type not in _SAMPLE_TYPES:
        raise ValueError("unknown sample type %r" % (sample_type,))
    columns = len(sidecar["channels"])
    if columns == 0 or int(sidecar.get("channel_count", columns)) != columns:
        raise ValueError("channel_count %s does not match the %d channels listed"
                         % (sidecar.get("channel_count"), columns))
    rate = sidecar["sample_rate"]
    if int(rate["numerator"]) <= 0 or int(rate["denominator"]) <= 0:
        raise ValueError("the sample rate is not a positive fraction")
    data_file = sidecar["data_file"]
    if not isinstance(data_file, str) or data_file in ("", "-"):
        raise ValueError("no data file is named (samples written to standard output?)")
    data_path = os.path.join(os.path.dirname(os.path.abspath(sidecar_path)), data_file)
    complete = sidecar.get("complete", True)
    rows = int(sidecar["samples_written"]) if complete else None
    return data_path, (numpy.dtype(_SAMPLE_TYPES[sample_type]), columns, rows)


def _filled_ranges(sidecar):
    """(stream, first row, rows) of every filled range: per stream from version 2 on, in one list
    before."""
    if "gaps_filled" in sidecar:
        return [(int(g["stream"]), int(g["first_sample"]), int(g["sample_count"])) for g in sidecar["gaps_filled"]]
    return [(int(s["stream"]), int(f["first_sample"]), int(f["sample_count"]))
            for s in sidecar.get("streams", []) for f in s.get("filled", [])]


def _start_time(sidecar):
    text = sidecar.get("start_time")
    if not isinstance(text, str):
        return None
    try:
        moment = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return None
    return moment if moment.tzinfo else moment.replace(tzinfo=datetime.timezone.utc)


def _reason(e):
    return "member %s is missing" % e if isinstance(e, KeyError) else str(e)
