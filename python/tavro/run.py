"""tavro.load_run: the recordings one `tavro record` run made of several kinds (TAKE.headstage.bin,
TAKE.digital.bin, TAKE.panel.bin), on the host's one time line."""

from __future__ import annotations

import os
from typing import Iterator, Mapping

from ._tavro import Error
from .recording import Path, Recording, load

# The files of a run, by the name the tool gives each kind's file, and the sidecar's kind of each.
PARTS = ("headstage", "digital", "panel")
_PART_OF_KIND = {"headstage": "headstage", "panel-digital-io": "digital", "panel-analog-input": "panel"}


class Run(Mapping[str, Recording]):
    """The recordings of one run by part ("headstage", "digital", "panel"; those the run
    recorded, in that order), as a mapping: ``run["digital"]``.

    Each recording's rows lie on the host's time line (``Recording.times``, ``time_of``,
    ``row_at``: seconds since the epoch), so a row of one file is found in another by its time:
    ``run["headstage"].row_at(run["digital"].time_of(row))``.

    Attributes:
        start: the host time of the earliest row 0 of the run's recordings.
        end: the host time of the last row of the one that ends last.
    """

    def __init__(self, recordings: dict[str, Recording]) -> None:
        self._recordings = recordings
        lines = [(r.time_of(0), r.time_of(max(0, r.data.shape[0] - 1))) for r in recordings.values()]
        self.start = min(first for first, _ in lines)
        self.end = max(last for _, last in lines)

    def __getitem__(self, part: str) -> Recording:
        return self._recordings[part]

    def __iter__(self) -> Iterator[str]:
        return iter(self._recordings)

    def __len__(self) -> int:
        return len(self._recordings)

    def __repr__(self) -> str:
        return "<tavro.Run of %s>" % ", ".join("%s (%d rows)" % (k, r.data.shape[0]) for k, r in self.items())


def load_run(path: Path) -> Run:
    """The recordings of the run written with ``--out PATH`` (a trailing ``.bin`` may be given
    or not, as for the tool): PATH.headstage.bin, PATH.digital.bin and PATH.panel.bin, those
    that exist; a run of one kind, written to PATH itself, is a run of that one. Each must have
    host times (a sidecar with start_time) and come from the same device. Raises tavro.Error
    when none exists or one cannot be loaded."""
    stem = os.fspath(path)
    if stem.endswith(".bin"):
        stem = stem[:-len(".bin")]
    files = {part: "%s.%s.bin" % (stem, part) for part in PARTS}
    recordings = {part: load(p) for part, p in files.items() if os.path.exists(p)}
    if not recordings:
        single = next((p for p in (stem + ".bin", stem) if os.path.isfile(p) and os.path.exists(p + ".json")), None)
        if single is None:
            raise Error("no recording of the run %s: none of %s exists" % (stem, ", ".join(files.values())))
        recording = load(single)
        recordings = {_PART_OF_KIND.get(recording.kind, recording.kind): recording}
    devices = {(r.sidecar["device"]["host"], r.sidecar["device"]["serial_number"]) for r in recordings.values()}
    if len(devices) > 1:
        raise Error("the recordings of %s come from different devices: %s"
                    % (stem, ", ".join("%s (serial %s)" % d for d in sorted(devices))))
    for recording in recordings.values():
        if recording.start_time is None:
            raise Error("%s cannot be put on the run's time line: its sidecar records no start_time" % recording.path)
    return Run(recordings)
