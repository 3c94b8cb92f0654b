"""The sidecar FILE.json of a recording of the `tavro` tool: reading one safely, checking it with
the rules of the tool's own reader (`tavro verify`), and writing one (version 2).

A sidecar is read only from a regular file of at most MAX_BYTES, as strict JSON (no NaN or
Infinity); every member the format defines is checked for its type and range and against the
others, so that whatever a sidecar holds, reading it either gives a consistent description or
raises tavro.Error naming the member. Members the format does not define are ignored, and the
members it marks optional (the mask, the host times, the error text...) may be left out or null.
Version 1 sidecars written before `sample_type` existed hold int16 samples.
"""

from __future__ import annotations

import dataclasses
import json
import math
import os
import stat
from typing import Any, NoReturn, Optional

from ._tavro import Error

FORMAT = "tavro-recording"
VERSION = 2
# The largest sidecar read: a sidecar of the largest recording the device can make (6,400
# channels, losses listed per stream) takes well under 1 MiB; anything larger is not a sidecar.
MAX_BYTES = 4 * 1024 * 1024
SAMPLE_TYPES = {"int16": "<i2", "uint16": "<u2"}
KINDS = ("headstage", "panel-analog-input", "panel-digital-io")
# Stream identifiers run from 0 to the component's stream table's size minus one; the front
# panel's analog block is the one stream of many columns.
LARGEST_STREAM = 6437
PANEL_STREAM = 6400
_U32 = 0xFFFFFFFF
_U64 = 0xFFFFFFFFFFFFFFFF


@dataclasses.dataclass
class Stream:
    stream: int
    filled: list[tuple[int, int]]  # (first row, rows) of each range written as 0


@dataclasses.dataclass
class TimeMap:
    offset_seconds: float
    drift_ppm: float


@dataclasses.dataclass
class Description:
    """What a checked sidecar says, in the terms the package uses."""

    version: int
    data_file: str
    mask_file: Optional[str]
    kind: str
    sample_type: str
    rate: tuple[int, int]  # numerator, denominator
    channels: list[str]
    stream_ids: list[int]
    streams: list[Stream]  # in the sidecar's order, which is the order of the mask's bits
    samples_written: int
    complete: bool
    first_timestamp: Optional[int]
    start_time: Optional[str]
    time_map: Optional[TimeMap]


def read(path: str) -> tuple[dict[str, Any], Description]:
    """The sidecar at `path`, as its JSON object and its checked description."""
    text = read_regular_file(path, "sidecar", MAX_BYTES)
    try:
        content = json.loads(text.decode("utf-8"), parse_constant=_refuse_constant)
    except RecursionError:
        raise Error("cannot use the sidecar %s: malformed JSON (nested too deeply)" % path) from None
    except (ValueError, UnicodeDecodeError) as e:
        raise Error("cannot use the sidecar %s: malformed JSON (%s)" % (path, e)) from None
    try:
        return content, check(content)
    except _Fault as e:
        raise Error("cannot use the sidecar %s: %s" % (path, e)) from None


def read_regular_file(path: str, what: str, limit: int) -> bytes:
    """The whole content of a regular file of at most `limit` bytes. A FIFO, a device or a
    directory is refused without reading from it (and without waiting for a writer)."""
    descriptor = open_regular_file(path, what)
    with os.fdopen(descriptor, "rb") as f:
        content = f.read(limit + 1)
    if len(content) > limit:
        raise Error("cannot use the %s %s: it is larger than %d MiB" % (what, path, limit >> 20))
    return content


def open_regular_file(path: str, what: str) -> int:
    """A descriptor open for reading on `path`, which must be a regular file."""
    try:
        # Non-blocking, so that opening a FIFO does not wait for a writer; a regular file reads
        # the same either way.
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except (OSError, ValueError) as e:  # ValueError: a NUL in the path
        raise Error("cannot read the %s %s: %s" % (what, path, getattr(e, "strerror", None) or e)) from None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise Error("cannot read the %s %s: %s" % (what, path, "it is not a regular file"))
        os.set_blocking(descriptor, True)
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


class _Fault(Exception):
    """A member that is missing, of the wrong type or out of range; the text names it."""


def _refuse_constant(name: str) -> NoReturn:
    raise ValueError("%s is not a JSON number" % name)


class _Reader:
    """Members of a parsed sidecar; every fault names the member, as in "channels[2].stream"."""

    def member(self, value: Any, where: str, key: str) -> Any:
        if not isinstance(value, dict):
            raise _Fault("%s is not an object" % (where or "the sidecar"))
        if key not in value:
            raise _Fault("%s is missing" % _join(where, key))
        return value[key]

    def optional(self, value: dict[str, Any], key: str) -> Any:
        """The member, or None when it is missing or null."""
        return value.get(key)

    def unsigned(self, value: Any, name: str, largest: int = _U64) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or value < 0:
            raise _Fault("%s must be a whole number of 0 or more" % name)
        if value > largest:
            raise _Fault("%s must be at most %d" % (name, largest))
        return value

    def unsigned_member(self, value: Any, where: str, key: str, largest: int = _U64) -> int:
        return self.unsigned(self.member(value, where, key), _join(where, key), largest)

    def text(self, value: Any, where: str, key: str) -> str:
        found = self.member(value, where, key)
        if not isinstance(found, str):
            raise _Fault("%s must be a text" % _join(where, key))
        return found

    def number(self, value: Any, where: str, key: str) -> float:
        found = self.member(value, where, key)
        if isinstance(found, bool) or not isinstance(found, (int, float)) or not math.isfinite(found):
            raise _Fault("%s must be a number" % _join(where, key))
        return float(found)

    def boolean(self, value: Any, where: str, key: str) -> bool:
        found = self.member(value, where, key)
        if not isinstance(found, bool):
            raise _Fault("%s must be true or false" % _join(where, key))
        return found

    def items(self, value: Any, where: str, key: str) -> list[Any]:
        found = self.member(value, where, key)
        if not isinstance(found, list):
            raise _Fault("%s must be a list" % _join(where, key))
        return found


def _join(where: str, key: str) -> str:
    return key if not where else where + "." + key


def check(content: Any) -> Description:
    """The description of a parsed sidecar; raises _Fault for anything the tool's reader refuses."""
    r = _Reader()
    if not isinstance(content, dict) or content.get("format") != FORMAT:
        raise _Fault("not a tavro recording sidecar")
    version = r.member(content, "", "version")
    if isinstance(version, bool) or not isinstance(version, int) or not 1 <= version <= VERSION:
        raise _Fault("version %s is not one this package reads (1 to %d)" % (json.dumps(version), VERSION))
    data_file = r.text(content, "", "data_file")
    device = r.member(content, "", "device")
    r.text(device, "device", "host")
    r.text(device, "device", "serial_number")
    kind = r.text(content, "", "kind")
    if version == 1 and "sample_type" not in content:
        sample_type = "int16"
    else:
        sample_type = r.text(content, "", "sample_type")
    if sample_type not in SAMPLE_TYPES:
        raise _Fault("sample_type must be int16 or uint16")
    rate = r.member(content, "", "sample_rate")
    numerator = r.unsigned_member(rate, "sample_rate", "numerator", _U32)
    denominator = r.unsigned_member(rate, "sample_rate", "denominator", _U32)
    channel_count = r.unsigned_member(content, "", "channel_count")
    names, stream_ids = _channels(r, content)
    r.unsigned_member(content, "", "samples_requested")
    samples_written = r.unsigned_member(content, "", "samples_written")
    first = r.optional(content, "first_timestamp")
    first_timestamp = None if first is None else r.unsigned(first, "first_timestamp", _U32)
    ticks = r.unsigned_member(content, "", "timestamp_ticks_per_sample", _U32)
    mask_file = start_time = time_map = None
    if version == 1:
        streams = _version1_streams(r, content)
    else:
        mask_file, start_time, time_map, streams = _version2_members(r, content, device)
    r.unsigned_member(content, "", "samples_dropped")
    r.number(content, "", "seconds")
    complete = r.boolean(content, "", "complete")
    r.text(content, "", "stopped_by")
    if r.optional(content, "error") is not None:
        r.text(content, "", "error")

    if channel_count != len(names):
        raise _Fault("channel_count is %d but channels lists %d" % (channel_count, len(names)))
    if not names:
        raise _Fault("channels lists no channel")
    if numerator == 0 or denominator == 0:
        raise _Fault("sample_rate must be greater than 0")
    if ticks == 0:
        raise _Fault("timestamp_ticks_per_sample must be greater than 0")
    if samples_written > 0 and first_timestamp is None:
        raise _Fault("first_timestamp is missing for a recording with samples")
    listed = set()
    for s in streams:
        if s.stream in listed:
            raise _Fault("stream %d is listed twice" % s.stream)
        listed.add(s.stream)
        if s.stream not in stream_ids:
            raise _Fault("stream %d carries none of the channels" % s.stream)
        for first_row, rows in s.filled:
            if rows > samples_written or first_row > samples_written - rows:
                raise _Fault("stream %d has filled rows beyond the %d samples written" % (s.stream, samples_written))
    for name, stream in zip(names, stream_ids):
        if version >= 2 and stream not in listed:
            raise _Fault("the stream %d of %s is not in streams" % (stream, name))
    # A version 1 sidecar may leave out the streams that lost nothing.
    streams += [Stream(s, []) for s in dict.fromkeys(stream_ids) if s not in listed]
    return Description(version, data_file, mask_file, kind, sample_type, (numerator, denominator), names, stream_ids,
                       streams, samples_written, complete, first_timestamp, start_time, time_map)


def _channels(r: _Reader, content: dict[str, Any]) -> tuple[list[str], list[int]]:
    names, streams = [], []
    for i, channel in enumerate(r.items(content, "", "channels")):
        where = "channels[%d]" % i
        names.append(r.text(channel, where, "name"))
        r.unsigned_member(channel, where, "id", LARGEST_STREAM)
        stream = r.unsigned_member(channel, where, "stream", LARGEST_STREAM)
        streams.append(stream)
        given = r.optional(channel, "input")
        number = 0 if given is None else r.unsigned(given, _join(where, "input"), 32)
        # Each column of the front panel's block is one of its 32 inputs.
        if stream == PANEL_STREAM and number == 0:
            raise _Fault("%s has no front-panel input number" % names[-1])
    return names, streams


def _filled(r: _Reader, value: Any, where: str) -> list[tuple[int, int]]:
    filled = []
    for i, item in enumerate(r.items(value, where, "filled")):
        place = "%s.filled[%d]" % (where, i)
        filled.append((r.unsigned_member(item, place, "first_sample"), r.unsigned_member(item, place, "sample_count")))
    return filled


def _version1_streams(r: _Reader, content: dict[str, Any]) -> list[Stream]:
    """Version 1 kept the losses and the filled ranges in lists of their own."""
    lost = r.member(content, "", "datagrams_lost")
    r.unsigned_member(lost, "datagrams_lost", "total")
    streams: dict[int, Stream] = {}
    for i, item in enumerate(r.items(lost, "datagrams_lost", "streams")):
        where = "datagrams_lost.streams[%d]" % i
        stream = r.unsigned_member(item, where, "stream", LARGEST_STREAM)
        r.unsigned_member(item, where, "lost")
        r.unsigned_member(item, where, "buffers")
        if stream in streams:
            raise _Fault("stream %d is listed twice" % stream)
        streams[stream] = Stream(stream, [])
    for i, gap in enumerate(r.items(content, "", "gaps_filled")):
        where = "gaps_filled[%d]" % i
        stream = r.unsigned_member(gap, where, "stream", LARGEST_STREAM)
        rows = (r.unsigned_member(gap, where, "first_sample"), r.unsigned_member(gap, where, "sample_count"))
        streams.setdefault(stream, Stream(stream, [])).filled.append(rows)
    return list(streams.values())


def _version2_members(r: _Reader, content: dict[str, Any],
                      device: Any) -> tuple[Optional[str], Optional[str], Optional[TimeMap], list[Stream]]:
    r.text(content, "", "tool_version")
    mask_file = r.optional(content, "mask_file")
    if mask_file is not None and not isinstance(mask_file, str):
        raise _Fault("mask_file must be a text")
    protocol = r.optional(device, "protocol_version")
    if protocol is not None:
        r.unsigned(protocol, "device.protocol_version", 255)
    for i, headstage in enumerate(r.items(device, "device", "headstages")):
        where = "device.headstages[%d]" % i
        for key in ("name", "kind", "serial_number"):
            r.text(headstage, where, key)
    start_time = None if r.optional(content, "start_time") is None else r.text(content, "", "start_time")
    time_map = None
    found = r.optional(content, "time_map")
    if found is not None:
        time_map = TimeMap(r.number(found, "time_map", "offset_seconds"), r.number(found, "time_map", "drift_ppm"))
        r.number(found, "time_map", "residual_rms_seconds")
        r.number(found, "time_map", "residual_max_seconds")
        r.unsigned_member(found, "time_map", "datagrams")
    streams = []
    for i, item in enumerate(r.items(content, "", "streams")):
        where = "streams[%d]" % i
        stream = r.unsigned_member(item, where, "stream", LARGEST_STREAM)
        r.unsigned_member(item, where, "datagrams_received")
        r.unsigned_member(item, where, "datagrams_lost")
        streams.append(Stream(stream, _filled(r, item, where)))
    r.unsigned_member(content, "", "datagrams_lost")
    failed = r.optional(content, "failed_receives")
    if failed is not None:
        r.unsigned(failed, "failed_receives")
    return mask_file, start_time, time_map, streams

