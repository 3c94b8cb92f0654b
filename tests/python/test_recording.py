"""tavro.load of recordings made by the tavro tool from a simulator, checked against the
simulator's sample function, and the same file read by Neo from nothing but its sidecar."""

import fractions
import json

import neo.rawio
import numpy
import pytest

import tavro
from support import ADDRESS_PREFIX, Simulator, run_tool, write_recording
from sample_function import stream_samples, zero_filled

# host number, channels, expected sample type, simulator arguments, expected filled ranges
RECORDINGS = {
    "headstage": (21, "Headstage1/ai1-8", numpy.int16,
                  ["--headstage", "1:64:ready:0x0a01", "--data-fault", "drop:stream=320:from=3:count=2"],
                  [(320, 3 * 744, 2 * 744)]),
    "digital": (22, "PanelDigitalIO/port1-3", numpy.uint16, [], []),
}


@pytest.fixture(scope="module", params=sorted(RECORDINGS))
def recorded(request, tmp_path_factory):
    """(path, sample type, filled ranges) of a half-second tool recording."""
    host, channels, dtype, arguments, filled = RECORDINGS[request.param]
    simulator = Simulator("%s.%d" % (ADDRESS_PREFIX, host), arguments)
    try:
        path = tmp_path_factory.mktemp(request.param) / "take.bin"
        result = run_tool("record", simulator.address, channels, "--seconds", "0.5", "--out", str(path), "--quiet")
        assert result.returncode == 0, result.stderr
    finally:
        simulator.stop()
    return path, dtype, filled


def test_load_gives_every_sample_in_place(recorded):
    path, dtype, filled = recorded
    recording = tavro.load(path)
    sidecar = json.loads(path.with_name("take.bin.json").read_text())
    assert isinstance(recording.data, numpy.memmap)
    assert recording.data.dtype == dtype and recording.data.shape == (12500, len(sidecar["channels"]))
    assert recording.rate == fractions.Fraction(25000)
    assert recording.channels == [c["name"] for c in sidecar["channels"]]
    assert recording.stream_ids == [c["stream"] for c in sidecar["channels"]]
    assert recording.filled == filled
    expected = zero_filled(stream_samples(recording.stream_ids, recording.first_timestamp, 12500, dtype),
                           recording.stream_ids, filled)
    numpy.testing.assert_array_equal(recording.data, expected)
    assert tavro.load(str(path) + ".json").channels == recording.channels


def test_neo_reads_the_same_samples_from_the_sidecar_alone(recorded):
    path, _, _ = recorded
    sidecar = json.loads(path.with_name("take.bin.json").read_text())
    rate = sidecar["sample_rate"]
    reader = neo.rawio.RawBinarySignalRawIO(
        filename=str(path.with_name(sidecar["data_file"])),
        dtype="int16" if sidecar["sample_type"] == "int16" else "uint16",
        sampling_rate=rate["numerator"] / rate["denominator"], nb_channel=sidecar["channel_count"])
    reader.parse_header()
    samples = reader.get_analogsignal_chunk(block_index=0, seg_index=0, i_start=None, i_stop=None,
                                            stream_index=0, channel_indexes=None)
    numpy.testing.assert_array_equal(samples, tavro.load(path).data)


def test_sidecar_members_added_later_are_optional_and_unknown_ones_ignored(tmp_path):
    path = write_recording(tmp_path, numpy.arange(12).reshape(4, 3), without=("gaps_filled", "sample_type"),
                           start_time="2026-12-18T19:40:46.123456Z", future_member={"a": 1})
    recording = tavro.load(path)
    assert recording.rate == fractions.Fraction(40000000, 1333)
    assert recording.filled == [] and recording.data.dtype == numpy.int16
    assert recording.start_time.isoformat() == "2026-12-18T19:40:46.123456+00:00"
    numpy.testing.assert_array_equal(recording.data, numpy.arange(12).reshape(4, 3))


def test_version_2_lists_the_filled_ranges_per_stream(tmp_path):
    streams = [{"stream": 6400, "channels": ["PanelAnalogInput/ai1", "PanelAnalogInput/ai2"], "datagrams_lost": 2,
                "filled": [{"first_sample": 1, "sample_count": 2}, {"first_sample": 5, "sample_count": 1}]}]
    path = write_recording(tmp_path, numpy.zeros((8, 2)), without=("gaps_filled",), version=2, streams=streams,
                           datagrams_lost=2, start_time=None, time_map=None, tool_version="1.0")
    assert tavro.load(path).filled == [(6400, 1, 2), (6400, 5, 1)]


def test_an_unfinished_recording_gives_the_complete_rows_of_its_file(tmp_path):
    path = write_recording(tmp_path, numpy.ones((5, 2)), complete=False, samples_written=0)
    with open(path, "ab") as f:
        f.write(b"\x01")  # half a sample of row 5
    assert tavro.load(path).data.shape == (5, 2)


@pytest.mark.parametrize("members, message", [
    ({"format": "other"}, "not a readable recording sidecar: format"),
    ({"version": 99}, "unknown version 99"),
    ({"channel_count": 4}, "channel_count 4 does not match the 3 channels"),
    ({"samples_written": 5}, "describes 5 rows of 3 channels"),
    ({"sample_type": "float32"}, "unknown sample type"),
    ({"without": ("sample_rate",)}, "member 'sample_rate' is missing"),
    ({"data_file": "-"}, "no data file is named"),
    ({"data_file": "elsewhere.bin"}, "cannot read the data file"),
])
def test_a_sidecar_that_does_not_describe_its_file_is_refused(tmp_path, members, message):
    path = write_recording(tmp_path, numpy.zeros((4, 3)), **members)
    with pytest.raises(tavro.Error, match=message):
        tavro.load(path)


def test_a_missing_or_unreadable_sidecar_is_refused(tmp_path):
    with pytest.raises(tavro.Error, match="cannot read the sidecar"):
        tavro.load(tmp_path / "none.bin")
    (tmp_path / "bad.bin.json").write_text("{")
    with pytest.raises(tavro.Error, match="cannot read the sidecar .*bad.bin.json"):
        tavro.load(tmp_path / "bad.bin")
