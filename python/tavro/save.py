"""tavro.save: samples from numpy written as the `tavro record` tool writes them, a flat data
file and its version 2 sidecar (and, if asked, the validity mask), so that tavro.load, Neo and
the tool's own reader (`tavro verify`) take them as they take the tool's."""

from __future__ import annotations

import datetime
import fractions
import json
import os
from typing import Any, Iterable, Optional, Sequence, Union

import numpy
import numpy.typing

from . import channels as channel_names
from . import sidecar as sidecars
from ._tavro import Device, Error, InvalidArgument, __version__
from .recording import Path, Recording, load

_SAMPLE_TYPE_OF_KIND = {"headstage": "int16", "panel-analog-input": "int16", "panel-digital-io": "uint16"}
_TICKS_PER_ROW = {"panel-analog-input": 32}  # the front panel's time stamps count each of its 32 inputs


def save(path: Path, data: numpy.typing.ArrayLike, *, rate: Union[fractions.Fraction, int, float],
         channels: Sequence[str], stream_ids: Optional[Sequence[int]] = None,
         filled: Iterable[tuple[int, int, int]] = (), first_timestamp: Optional[int] = None,
         start_time: Optional[datetime.datetime] = None, device: Optional[Device] = None,
         mask: bool = False, sidecar: Optional[Path] = None, force: bool = False) -> Recording:
    """Writes `data` (rows x channels: int16, or uint16 for digital ports) to `path` with its
    sidecar (``PATH.json``, or `sidecar`) and, with `mask`, its validity mask ``PATH.mask``, and
    returns the recording loaded back.

    `rate` is the sample rate in Hz (a Fraction keeps it exact), `channels` the name of each
    column as the tool writes them ("Headstage1/ai5", "PanelAnalogInput/ai7",
    "PanelDigitalIO/port2"), all of one kind. `stream_ids` gives the columns' stream identifiers
    (an acquisition's ``stream_ids``); without it they follow from the names, headstage inputs 1
    to 64 taken as a 64-channel headstage's. `filled` lists the ranges ``(stream_id, first_row,
    rows)`` whose samples were lost (an acquisition's ``filled``): their rows must hold 0.
    `first_timestamp` is the device time stamp of row 0 (0 when not given), `start_time` the
    host UTC time at which row 0 arrived (an aware datetime), `device` the device it came from
    (its serial number and headstages go into the sidecar). Existing files are replaced only
    with `force`. Raises tavro.InvalidArgument with the reason when an argument does not describe
    the data, and tavro.Error when a file exists or cannot be written; nothing is left behind
    then.
    """
    data_path = os.fspath(path)
    sidecar_path = os.fspath(sidecar) if sidecar is not None else data_path + ".json"
    mask_path = data_path + ".mask" if mask else None
    samples = _samples(data)
    content = _describe(samples, os.path.basename(data_path), os.path.basename(mask_path) if mask_path else None,
                       rate, channels, stream_ids, filled, first_timestamp, start_time, device)
    written = [data_path, sidecar_path] + ([mask_path] if mask_path else [])
    if len({os.path.realpath(p) for p in written}) != len(written):
        raise InvalidArgument("the data file, the sidecar and the mask must be three different files: %s" % ", ".join(written))
    made: list[str] = []
    try:
        _write(data_path, _little(samples), force, made)
        if mask_path:
            _write(mask_path, _mask(samples.shape[0], content), force, made)
        _write(sidecar_path, (json.dumps(content, indent=2) + "\n").encode(), force, made)
    except BaseException:
        for p in made:
            os.unlink(p)
        raise
    return load(data_path, sidecar=sidecar_path)


def _describe(samples: numpy.typing.NDArray[Any], data_file: str, mask_file: Optional[str],
             rate: Union[fractions.Fraction, int, float], channels: Sequence[str], stream_ids: Optional[Sequence[int]],
             filled: Iterable[tuple[int, int, int]], first_timestamp: Optional[int],
             start_time: Optional[datetime.datetime], device: Optional[Device]) -> dict[str, Any]:
    """The version 2 sidecar of `samples`, in the tool's member order."""
    rows, columns = samples.shape
    names = [str(c) for c in channels] if not isinstance(channels, str) else [channels]
    if len(names) != columns or len(set(names)) != columns:
        raise InvalidArgument("channels must name each of the %d columns once (%d names given)" % (columns, len(names)))
    kind, ids, inputs = _identities(names, stream_ids)
    if (samples.dtype.kind == "u") != (_SAMPLE_TYPE_OF_KIND[kind] == "uint16"):
        raise InvalidArgument("%s samples are %s, not %s" % (kind, _SAMPLE_TYPE_OF_KIND[kind], samples.dtype))
    numerator, denominator = _rate(rate)
    ranges = _filled(filled, ids, rows, samples)
    if first_timestamp is None:
        first_timestamp = 0
    if isinstance(first_timestamp, bool) or not isinstance(first_timestamp, int) or not 0 <= first_timestamp <= 0xFFFFFFFF:
        raise InvalidArgument("first_timestamp must be a device time stamp (0 to 4294967295), not %r" % (first_timestamp,))
    streams = list(dict.fromkeys(ids))
    return {
        "format": sidecars.FORMAT, "version": sidecars.VERSION, "tool_version": __version__,
        "data_file": data_file, "mask_file": mask_file,
        "sample_format": "16-bit little-endian, channels interleaved", "sample_type": _SAMPLE_TYPE_OF_KIND[kind],
        "device": _device(device), "kind": kind,
        "sample_rate": {"numerator": numerator, "denominator": denominator, "hz": numerator / denominator},
        "channel_count": columns,
        "channels": [dict({"name": n, "id": i, "stream": i}, **({"input": k} if k else {}))
                     for n, i, k in zip(names, ids, inputs)],
        "samples_requested": rows, "samples_written": rows,
        "first_timestamp": first_timestamp, "timestamp_ticks_per_sample": _TICKS_PER_ROW.get(kind, 1),
        "start_time": _iso(start_time), "time_map": None,
        # Datagrams are not counted outside the tool: only the filled rows are known.
        "streams": [{"stream": s, "channels": [n for n, i in zip(names, ids) if i == s],
                     "datagrams_received": 0, "datagrams_lost": 0,
                     "filled": [{"first_sample": f, "sample_count": r} for stream, f, r in ranges if stream == s]}
                    for s in streams],
        "datagrams_lost": 0, "fill_value": 0, "samples_dropped": 0, "failed_receives": 0,
        "seconds": rows * denominator / numerator, "complete": True, "stopped_by": "duration",
    }


def _samples(data: numpy.typing.ArrayLike) -> numpy.typing.NDArray[Any]:
    samples = numpy.asarray(data)
    if samples.ndim != 2 or samples.shape[1] == 0:
        raise InvalidArgument("data must be rows x channels (2 dimensions, at least one channel), not of shape %s"
                    % (samples.shape,))
    if samples.dtype.kind not in "iu" or samples.dtype.itemsize != 2:
        raise InvalidArgument("data must hold 16-bit samples (int16, or uint16 for digital ports), not %s" % samples.dtype)
    return samples


def _identities(names: list[str], stream_ids: Optional[Sequence[int]]) -> tuple[str, list[int], list[int]]:
    """The recording's kind, and each column's stream identifier and front-panel input."""
    described = [channel_names.described(n) for n in names]
    unknown = [n for n, (kind, _, _) in zip(names, described) if not kind]
    if unknown:
        raise InvalidArgument("%s is not a channel name a recording holds (Headstage1/ai5, PanelAnalogInput/ai7, "
                    "PanelDigitalIO/port2)" % unknown[0])
    kinds = {kind for kind, _, _ in described}
    if len(kinds) != 1:
        raise InvalidArgument("one recording holds one kind of channels (headstage, front-panel analog or digital), not %s"
                    % " and ".join(sorted(kinds)))
    if stream_ids is None:
        missing = [n for n, (_, i, _) in zip(names, described) if i is None]
        if missing:
            raise InvalidArgument("%s: no such channel" % missing[0])
        ids = [int(i) for _, i, _ in described if i is not None]
    else:
        ids = [int(i) for i in stream_ids]
        if len(ids) != len(names) or any(not 0 <= i <= sidecars.LARGEST_STREAM for i in ids):
            raise InvalidArgument("stream_ids must give each of the %d columns a stream identifier (0 to %d)"
                        % (len(names), sidecars.LARGEST_STREAM))
    return kinds.pop(), ids, [k for _, _, k in described]


def _rate(rate: Union[fractions.Fraction, int, float]) -> tuple[int, int]:
    try:
        exact = fractions.Fraction(rate)
    except (TypeError, ValueError, OverflowError):
        raise InvalidArgument("rate must be a number of Hz, not %r" % (rate,)) from None
    if exact <= 0:
        raise InvalidArgument("rate must be greater than 0, not %s" % rate)
    # The sidecar holds the rate as a fraction of two 32-bit numbers.
    if exact.numerator > 0xFFFFFFFF or exact.denominator > 0xFFFFFFFF:
        exact = exact.limit_denominator(min(0xFFFFFFFF, max(1, int(0xFFFFFFFF / exact))))
    if exact <= 0 or exact.numerator > 0xFFFFFFFF:
        raise InvalidArgument("rate %s Hz cannot be written as a fraction of two 32-bit numbers" % rate)
    return exact.numerator, exact.denominator


def _filled(filled: Iterable[tuple[int, int, int]], ids: list[int], rows: int,
            samples: numpy.typing.NDArray[Any]) -> list[tuple[int, int, int]]:
    ranges = []
    columns = numpy.asarray(ids)
    for item in filled:
        try:
            stream, first, count = (int(v) for v in item)
        except (TypeError, ValueError):
            raise InvalidArgument("filled lists (stream_id, first_row, rows), not %r" % (item,)) from None
        if stream not in ids:
            raise InvalidArgument("filled range %r: stream %d carries none of the channels" % (item, stream))
        if first < 0 or count < 0 or first + count > rows:
            raise InvalidArgument("filled range %r lies outside the %d rows" % (item, rows))
        if numpy.any(samples[first:first + count, columns == stream]):
            raise InvalidArgument("filled range %r: rows written as filled must hold 0" % (item,))
        ranges.append((stream, first, count))
    return sorted(ranges, key=lambda r: (r[0], r[1]))


def _device(device: Optional[Device]) -> dict[str, Any]:
    if device is None:
        return {"host": "", "serial_number": "", "protocol_version": None, "headstages": []}
    modules = device.modules
    return {"host": str(getattr(device, "host", "")), "serial_number": device.serial, "protocol_version": 0,
            "headstages": [{"name": m.name, "kind": "microcontroller" if m.kind.startswith("micro") else "64-channel",
                            "serial_number": m.serial or ""} for m in modules if m.name.startswith("Headstage")]}


def _iso(moment: Optional[datetime.datetime]) -> Optional[str]:
    if moment is None:
        return None
    if not isinstance(moment, datetime.datetime) or moment.utcoffset() is None:
        raise InvalidArgument("start_time must be a datetime with its time zone (an acquisition's start_time), not %r" % (moment,))
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def _mask(rows: int, content: dict[str, Any]) -> numpy.typing.NDArray[numpy.uint8]:
    """One bit per row and stream, in the order of the sidecar's streams: 1 where the row was
    delivered."""
    streams = content["streams"]
    valid = numpy.ones((rows, len(streams)), dtype=bool)
    for s, stream in enumerate(streams):
        for f in stream["filled"]:
            valid[f["first_sample"]:f["first_sample"] + f["sample_count"], s] = False
    return numpy.packbits(valid, axis=1, bitorder="little")


def _little(samples: numpy.typing.NDArray[Any]) -> numpy.typing.NDArray[Any]:
    """The samples in file order, copied only when they are not little-endian rows already."""
    return numpy.ascontiguousarray(samples, dtype=samples.dtype.newbyteorder("<"))


def _write(path: str, content: Any, force: bool, made: list[str]) -> None:
    """Writes a file of the recording; an existing one is replaced only with `force`."""
    try:
        with open(path, "wb" if force else "xb") as f:
            made.append(path)
            f.write(content)
    except FileExistsError:
        raise Error("%s exists (force=True replaces it)" % path) from None
    except OSError as e:
        raise Error("cannot write %s: %s" % (path, e.strerror or e)) from None
