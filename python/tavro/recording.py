"""Recordings of the `tavro record` tool and of tavro.save: a flat file of interleaved 16-bit
samples, its JSON sidecar FILE.json that says how the file is laid out, when its rows arrived and
what was filled, and, where one was written, its validity mask FILE.mask."""

from __future__ import annotations

import datetime
import fractions
import os
from typing import TYPE_CHECKING, Any, Optional, Sequence, Union, overload

import numpy
import numpy.typing

from . import channels as channel_names
from . import sidecar as sidecars
from ._tavro import Error, InvalidArgument

if TYPE_CHECKING:
    import mne
    import neo

Path = Union[str, "os.PathLike[str]"]
Samples = numpy.typing.NDArray[Any]  # int16, or uint16 for digital ports
Many = Union[Sequence[float], numpy.typing.NDArray[Any]]


class Recording:
    """A recording opened by :func:`load`.

    Attributes:
        data: ``numpy.memmap`` of shape (rows, channels) onto the data file (int16, or uint16 for
            digital ports), read-only; row r holds sample r of every channel.
        rate: the sample rate as an exact ``fractions.Fraction`` in Hz (``float(rate)`` for Hz).
        channels: channel names in column order ("Headstage1/ai5").
        stream_ids: the stream identifier of each column.
        filled: ``(stream_id, first_row, rows)`` of every range filled with 0 because the device's
            data for it was lost, in row order.
        start_time: host UTC time (``datetime``) at which row 0 arrived, or None when the sidecar
            does not say.
        first_timestamp: the device time stamp of row 0, or None.
        kind: "headstage", "panel-analog-input" or "panel-digital-io".
        complete: False for a recording that did not finish (its file's complete rows are given).
        sidecar: the sidecar's whole content, as a dict.
        path, sidecar_path: the data file's and the sidecar's paths.

    ``recording["Headstage1/ai3"]`` is that channel's column; ``recording[["Headstage1/ai3",
    "Headstage1/ai9"]]`` or ``recording["Headstage1/ai1-8"]`` the columns chosen, in that order
    (a name the recording lacks raises tavro.InvalidArgument).
    """

    def __init__(self, path: str, sidecar_path: str, content: dict[str, Any], description: sidecars.Description,
                 data: Samples, mask_path: Optional[str]) -> None:
        self.path = path
        self.sidecar_path = sidecar_path
        self.sidecar = content
        self.data = data
        self.rate = fractions.Fraction(*description.rate)
        self.channels = description.channels
        self.stream_ids = description.stream_ids
        self.kind = description.kind
        self.complete = description.complete
        self.first_timestamp = description.first_timestamp
        self.filled = sorted(((s.stream, first, rows) for s in description.streams for first, rows in s.filled),
                             key=lambda f: (f[1], f[0]))
        self.start_time = _start_time(description.start_time, sidecar_path)
        self._streams = [s.stream for s in description.streams]
        self._time_map = description.time_map
        self._mask_path = mask_path
        self._columns = {name: column for column, name in enumerate(self.channels)}

    def __repr__(self) -> str:
        return "<tavro.Recording %s: %d rows x %d channels at %s Hz>" % (
            os.path.basename(self.path), self.data.shape[0], self.data.shape[1], float(self.rate))

    def __contains__(self, name: object) -> bool:
        return name in self._columns

    def __getitem__(self, channels: Union[str, Sequence[str]]) -> Samples:
        if isinstance(channels, str):
            if channels in self._columns:
                return self.data[:, self._columns[channels]]
            channels = [channels]
        if not isinstance(channels, (list, tuple)):
            raise InvalidArgument("columns are chosen by channel name or a list of names, not %r" % (channels,))
        return self.data[:, channel_names.select(channels, self.channels)]

    @property
    def mask(self) -> Optional[numpy.typing.NDArray[numpy.bool_]]:
        """rows x channels: True where the device delivered the sample, False where it was lost
        and the file holds 0; None when no validity mask was written. Read from the mask file at
        each access (one byte per sample)."""
        if self._mask_path is None:
            return None
        rows, width = self.data.shape[0], (len(self._streams) + 7) // 8
        descriptor = sidecars.open_regular_file(self._mask_path, "validity mask")
        with os.fdopen(descriptor, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            if size < rows * width or (self.complete and size != rows * width):
                raise Error("the validity mask %s holds %d bytes; %d rows of %d streams make %d"
                            % (self._mask_path, size, rows, len(self._streams), rows * width))
            packed = numpy.fromfile(f, dtype=numpy.uint8, count=rows * width).reshape(rows, width)
        bits = numpy.unpackbits(packed, axis=1, bitorder="little")[:, :len(self._streams)].astype(bool)
        bit_of_stream = {stream: bit for bit, stream in enumerate(self._streams)}
        return bits[:, [bit_of_stream[s] for s in self.stream_ids]]

    @property
    def times(self) -> numpy.typing.NDArray[numpy.float64]:
        """The host time (seconds since the epoch, UTC) at which each row arrived, from the
        sidecar's start time and time map. Computed at each access."""
        return self.time_of(numpy.arange(self.data.shape[0]))

    @overload
    def time_of(self, rows: int) -> float: ...
    @overload
    def time_of(self, rows: Many) -> numpy.typing.NDArray[numpy.float64]: ...

    def time_of(self, rows: Union[int, Many]) -> Any:
        """The host time (seconds since the epoch) at which rows arrived; rows may lie beyond
        the recording, on the same line."""
        start, seconds_per_row = self._host_line()
        times = start + numpy.asarray(rows, dtype=numpy.float64) * seconds_per_row
        return float(times) if times.ndim == 0 else times

    @overload
    def row_at(self, seconds: float) -> int: ...
    @overload
    def row_at(self, seconds: Many) -> numpy.typing.NDArray[numpy.int64]: ...

    def row_at(self, seconds: Union[float, Many]) -> Any:
        """The row that arrived nearest the host time `seconds` (since the epoch), or an array
        of them; a time outside the recording's rows raises tavro.InvalidArgument."""
        start, seconds_per_row = self._host_line()
        rows = numpy.rint((numpy.asarray(seconds, dtype=numpy.float64) - start) / seconds_per_row)
        count = self.data.shape[0]
        if rows.size and (rows.min() < 0 or rows.max() >= count):
            raise InvalidArgument("%s lies outside %s's rows, which arrived from %.6f to %.6f s"
                        % (seconds, os.path.basename(self.path), start, start + (count - 1) * seconds_per_row))
        return int(rows) if rows.ndim == 0 else rows.astype(numpy.int64)

    def to_neo(self) -> "neo.Block":
        """The recording as a Neo block of one segment: an AnalogSignal of the samples in counts
        (dimensionless, no gain is known) named by channel, and an Epoch "filled" with a period
        for each filled range. Copies the samples."""
        from .conversions import to_neo
        return to_neo(self)

    def to_mne(self) -> "mne.io.RawArray":
        """The recording as an MNE RawArray in counts (no gain is known: scale it by yours),
        channel names kept, digital ports as stim channels, each filled range an annotation
        "BAD_filled" on the channels of its stream. Copies the samples as float64."""
        from .conversions import to_mne
        return to_mne(self)

    def stream_channels(self, stream: int) -> list[str]:
        """The names of the channels a stream carries."""
        return [name for name, s in zip(self.channels, self.stream_ids) if s == stream]

    def _host_line(self) -> tuple[float, float]:
        """The host time of row 0 and the seconds from one row to the next."""
        if self.start_time is None:
            raise Error("%s has no host times: its sidecar records no start_time" % os.path.basename(self.path))
        start = self.start_time.timestamp()
        seconds_per_row = float(1 / self.rate)
        if self._time_map is not None:
            start += self._time_map.offset_seconds
            seconds_per_row *= 1 + self._time_map.drift_ppm * 1e-6
        return start, seconds_per_row


def load(path: Path, sidecar: Optional[Path] = None) -> Recording:
    """Opens a recording.

    `path` is the data file (``take.bin``), whose sidecar is ``take.bin.json`` unless `sidecar`
    names it (a recording made with ``--sidecar``, or ``--out -`` whose standard output was kept
    in `path`). A path ending in ``.json`` is taken as the sidecar: its data file is the same
    path without ``.json`` where that exists, else the file its ``data_file`` names beside it.
    The samples are mapped, not read: ``Recording.data`` is a read-only ``numpy.memmap``. A
    sidecar of a recording that did not finish gives the complete rows the file holds.

    Raises tavro.Error, with the reason, when a file cannot be read or is not a regular file, or
    the sidecar is larger than 4 MiB, is not a recording's sidecar, breaks one of its rules or
    does not match the data file.
    """
    given = _path(path)
    sidecar_path = _path(sidecar) if sidecar is not None else given if given.endswith(".json") else given + ".json"
    content, description = sidecars.read(sidecar_path)
    data_path = given
    if given == sidecar_path:
        conventional = sidecar_path[:-len(".json")]
        if description.data_file in ("", "-") and not os.path.isfile(conventional):
            raise Error("the sidecar names no data file (the samples went to standard output?): load "
                        "the file that kept them with load(DATA, sidecar=%r)" % sidecar_path)
        data_path = _companion(conventional, description.data_file, sidecar_path, "data_file")
    mask_path = None
    if description.mask_file is not None:
        mask_path = _companion(data_path + ".mask", description.mask_file, data_path, "mask_file")
    data = _mapped(data_path, description)
    return Recording(data_path, sidecar_path, content, description, data, mask_path)


def _path(path: Path) -> str:
    try:
        text = os.fspath(path)
    except TypeError:
        raise InvalidArgument("a recording is named by a path (str or os.PathLike), not %r" % (path,)) from None
    if not isinstance(text, str):
        raise InvalidArgument("a recording is named by a text path, not %r" % (path,))
    return text


def _companion(conventional: str, named: str, near: str, member: str) -> str:
    """A file of the recording: the one the tool's naming gives (DATA for DATA.json, DATA.mask
    for DATA) where it exists, so that a recording renamed as a whole stays one; else the one
    the sidecar names, a plain file name in the directory of `near`."""
    if os.path.isfile(conventional):
        return conventional
    if os.path.basename(named) != named or named in ("", ".", ".."):
        raise Error("the sidecar's %s %r is not a plain file name" % (member, named))
    return os.path.join(os.path.dirname(os.path.abspath(near)), named)


def _mapped(path: str, description: sidecars.Description) -> Samples:
    dtype = numpy.dtype(sidecars.SAMPLE_TYPES[description.sample_type])
    columns = len(description.channels)
    descriptor = sidecars.open_regular_file(path, "data file")
    with os.fdopen(descriptor, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        row_bytes = dtype.itemsize * columns
        rows = description.samples_written if description.complete else size // row_bytes
        if size != rows * row_bytes and description.complete:
            raise Error("%s holds %d bytes, but its sidecar describes %d rows of %d channels (%d bytes)"
                        % (path, size, rows, columns, rows * row_bytes))
        if rows == 0:
            return numpy.empty((0, columns), dtype=dtype)
        return numpy.memmap(f, dtype=dtype, mode="r", shape=(rows, columns))


def _start_time(text: Optional[str], sidecar_path: str) -> Optional[datetime.datetime]:
    if text is None:
        return None
    try:
        moment = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        raise Error("cannot use the sidecar %s: start_time %r is not an ISO 8601 time" % (sidecar_path, text)) from None
    return moment if moment.tzinfo else moment.replace(tzinfo=datetime.timezone.utc)
