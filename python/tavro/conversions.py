"""A recording handed to Neo and MNE, with its channel names, its rate and its filled ranges.

The samples stay in the converters' counts: the file records no gain, so the Neo signal is
dimensionless and the MNE channels are "misc" (digital ports "stim", whose values are events).
Neo and MNE are imported only here, when a conversion is asked for."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy

from .sidecar import KINDS

if TYPE_CHECKING:
    from .recording import Recording


def to_neo(recording: Recording) -> Any:
    import neo
    import quantities

    rate = float(recording.rate)
    signal = neo.AnalogSignal(
        numpy.asarray(recording.data), units=quantities.dimensionless, sampling_rate=rate * quantities.Hz,
        name=recording.kind,
        array_annotations={"channel_names": numpy.array(recording.channels),
                           "stream_ids": numpy.array(recording.stream_ids)})
    filled = recording.filled
    # One period per filled range; its rows, exact, in the annotations beside the seconds.
    epoch = neo.Epoch(
        times=numpy.array([first / rate for _, first, _ in filled]) * quantities.s,
        durations=numpy.array([rows / rate for _, _, rows in filled]) * quantities.s,
        labels=numpy.array(["filled stream %d" % stream for stream, _, _ in filled], dtype="U"),
        name="filled",
        array_annotations={"stream_ids": numpy.array([s for s, _, _ in filled], dtype=numpy.int64),
                           "first_rows": numpy.array([f for _, f, _ in filled], dtype=numpy.int64),
                           "rows": numpy.array([r for _, _, r in filled], dtype=numpy.int64)})
    segment = neo.Segment(name=recording.path)
    segment.analogsignals.append(signal)
    segment.epochs.append(epoch)
    signal.segment = epoch.segment = segment
    block = neo.Block(name=recording.path, rec_datetime=recording.start_time,
                      file_origin=recording.path, device_serial=recording.sidecar.get("device", {}).get("serial_number"))
    block.segments.append(segment)
    segment.block = block
    return block


def to_mne(recording: Recording) -> Any:
    import mne

    kind = "stim" if recording.kind == KINDS[2] else "misc"
    rate = float(recording.rate)
    info = mne.create_info(list(recording.channels), sfreq=rate, ch_types=kind)
    raw = mne.io.RawArray(numpy.asarray(recording.data, dtype=numpy.float64).T, info, verbose=False)
    if recording.start_time is not None:
        raw.set_meas_date(recording.start_time)
    filled = recording.filled
    raw.set_annotations(mne.Annotations(
        onset=[first / rate for _, first, _ in filled], duration=[rows / rate for _, _, rows in filled],
        description=["BAD_filled"] * len(filled),
        ch_names=[recording.stream_channels(stream) for stream, _, _ in filled],
        orig_time=raw.info["meas_date"]))
    return raw
