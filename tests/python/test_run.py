"""tavro.load_run: the files of one `tavro record` run of three kinds on the host's one time line,
checked against the moment the simulator sent each datagram (--departures)."""

import statistics

import pytest

import tavro
from support import ADDRESS_PREFIX, Simulator, run_tool, write_recording


@pytest.fixture(scope="module")
def mixed_run(tmp_path_factory):
    """(the run's path, {stream: [(time stamp, departure in host seconds)]})."""
    work = tmp_path_factory.mktemp("run")
    simulator = Simulator("%s.35" % ADDRESS_PREFIX, ["--headstage", "1:64:ready:0x0a01",
                                                     "--departures", str(work / "departures.txt")])
    try:
        result = run_tool("record", simulator.address, "Headstage1/ai1-4", "PanelDigitalIO/port1-2", "PanelAnalogInput",
                          "--rate", "10000", "--seconds", "2", "--out", str(work / "take"), "--quiet")
        assert result.returncode == 0, result.stderr
    finally:
        simulator.stop()
    departures = {}
    for line in (work / "departures.txt").read_text().splitlines():
        stream, stamp, left = map(int, line.split())
        departures.setdefault(stream, []).append((stamp, left / 1e6))
    return work / "take", departures


def test_rows_sent_at_one_moment_lie_at_one_host_time_in_every_file(mixed_run):
    path, departures = mixed_run
    run = tavro.load_run(path)
    assert list(run) == ["headstage", "digital", "panel"] and len(run) == 3
    assert tavro.load_run(str(path) + ".bin").keys() == run.keys()
    # For each file: how much later than its datagram left each datagram's first row is placed.
    lateness = {}
    for part, recording in run.items():
        ticks, rows = recording.sidecar["timestamp_ticks_per_sample"], recording.data.shape[0]
        late = []
        for stream in set(recording.stream_ids):
            for stamp, left in departures[stream]:
                offset = (stamp - recording.first_timestamp) & 0xFFFFFFFF
                if offset < 1 << 31 and offset // ticks < rows:
                    late.append(recording.time_of(offset // ticks) - left)
        assert len(late) > 20, part
        lateness[part] = statistics.median(late)
        assert run.start <= recording.time_of(0) and recording.time_of(rows - 1) <= run.end
    assert max(lateness.values()) - min(lateness.values()) < 1e-3, lateness
    # A row of one file is found in another by its time.
    digital, headstage = run["digital"], run["headstage"]
    row = headstage.row_at(digital.time_of(20000))
    assert abs(headstage.time_of(row) - digital.time_of(20000)) <= 0.5 / 25000


def test_a_run_of_one_kind_and_a_run_that_is_not_there(tmp_path):
    write_recording(tmp_path, [[1, 2]])
    run = tavro.load_run(tmp_path / "take")
    assert list(run) == ["panel"] and run["panel"].data.shape == (1, 2)
    with pytest.raises(tavro.Error, match="no recording of the run .*other: none of .*other.headstage.bin"):
        tavro.load_run(tmp_path / "other")
    write_recording(tmp_path, [[1, 2]], name="both.headstage.bin")
    write_recording(tmp_path, [[1, 2]], name="both.digital.bin", device={"host": "b", "serial_number": "2",
                                                                          "headstages": []})
    with pytest.raises(tavro.Error, match="come from different devices"):
        tavro.load_run(tmp_path / "both")
    write_recording(tmp_path, [[1, 2]], name="untimed.bin", start_time=None)
    with pytest.raises(tavro.Error, match="untimed.bin cannot be put on the run's time line"):
        tavro.load_run(tmp_path / "untimed")
