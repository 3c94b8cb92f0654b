"""tavro.load of recordings made by the tavro tool from a simulator, checked against the
simulator's sample function, and the same file read by Neo from nothing but its sidecar; files
named apart, renamed, or not recordings at all."""

import fractions
import json
import os
import re
import resource
import shutil
import subprocess
import sys

import neo.rawio
import numpy
import pytest

import tavro
from support import ADDRESS_PREFIX, TOOL, Simulator, run_tool, write_recording
from sample_function import stream_samples, zero_filled

# host number, channels, expected sample type, simulator arguments, expected filled ranges
RECORDINGS = {
    "headstage": (21, "Headstage1/ai1-8", numpy.int16,
                  ["--headstage", "1:64:ready:0x0a01", "--data-fault", "drop:stream=320:from=3:count=2"],
                  [(320, 3 * 744, 2 * 744)]),
    "digital": (22, "PanelDigitalIO/port1-3", numpy.uint16, [], []),
}


def record(name, tmp_path_factory):
    """(path, sample type, filled ranges) of a half-second tool recording with its mask."""
    host, channels, dtype, arguments, filled = RECORDINGS[name]
    simulator = Simulator("%s.%d" % (ADDRESS_PREFIX, host), arguments)
    try:
        path = tmp_path_factory.mktemp(name) / "take.bin"
        result = run_tool("record", simulator.address, channels, "--seconds", "0.5", "--out", str(path), "--mask",
                          "--quiet")
        assert result.returncode == 0, result.stderr
    finally:
        simulator.stop()
    return path, dtype, filled


@pytest.fixture(scope="module", params=sorted(RECORDINGS))
def recorded(request, tmp_path_factory):
    return record(request.param, tmp_path_factory)


@pytest.fixture(scope="module")
def headstage_recording(tmp_path_factory):
    return record("headstage", tmp_path_factory)[0]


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
    numpy.testing.assert_array_equal(recording[recording.channels[1]], expected[:, 1])
    numpy.testing.assert_array_equal(recording[recording.channels[2::-2]], expected[:, [2, 0]])


def test_the_mask_marks_the_filled_rows_and_times_follow_the_time_map(recorded):
    path, _, filled = recorded
    recording = tavro.load(path)
    delivered = numpy.ones(recording.data.shape, dtype=bool)
    for stream, first, rows in filled:
        delivered[first:first + rows, numpy.asarray(recording.stream_ids) == stream] = False
    numpy.testing.assert_array_equal(recording.mask, delivered)

    sidecar = recording.sidecar
    times = recording.times
    start = recording.start_time.timestamp() + sidecar["time_map"]["offset_seconds"]
    step = 1 / 25000 * (1 + sidecar["time_map"]["drift_ppm"] * 1e-6)
    assert times.shape == (12500,) and times[0] == pytest.approx(start, abs=1e-6)
    # Seconds since the epoch in float64 resolve 0.24 us.
    numpy.testing.assert_allclose(numpy.diff(times), step, atol=5e-7)
    assert recording.time_of(100) == pytest.approx(times[100], abs=1e-6)
    assert recording.row_at(times[7777] + 0.4 * step) == 7777
    numpy.testing.assert_array_equal(recording.row_at(times[[3, 9000]]), [3, 9000])
    with pytest.raises(tavro.InvalidArgument, match="lies outside take.bin's rows"):
        recording.row_at(times[-1] + 2 * step)


def test_columns_are_chosen_by_name_as_on_the_command_line(tmp_path):
    recording = tavro.load(write_recording(tmp_path, numpy.arange(12).reshape(2, 6)))
    numpy.testing.assert_array_equal(recording["PanelAnalogInput/ai2"], [1, 7])
    numpy.testing.assert_array_equal(recording["PanelAnalogInput/ai5-6,ai1"], [[4, 5, 0], [10, 11, 6]])
    assert recording["PanelAnalogInput"].shape == (2, 6)
    assert "PanelAnalogInput/ai6" in recording and "PanelAnalogInput/ai7" not in recording
    with pytest.raises(tavro.InvalidArgument, match="no channel PanelAnalogInput/ai7 .it has PanelAnalogInput/ai1, "):
        recording[["PanelAnalogInput/ai1", "PanelAnalogInput/ai7"]]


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


def test_neo_and_mne_keep_the_names_the_rate_and_the_filled_ranges(recorded):
    path, dtype, filled = recorded
    recording = tavro.load(path)
    block = recording.to_neo()
    (segment,) = block.segments
    (signal,) = segment.analogsignals
    (epoch,) = segment.epochs
    assert list(signal.array_annotations["channel_names"]) == recording.channels
    assert float(signal.sampling_rate.rescale("Hz")) == 25000 and str(signal.units.dimensionality) == "dimensionless"
    numpy.testing.assert_array_equal(signal.magnitude, recording.data)
    assert [tuple(map(int, f)) for f in zip(epoch.array_annotations["stream_ids"], epoch.array_annotations["first_rows"],
                                            epoch.array_annotations["rows"])] == filled
    numpy.testing.assert_allclose(epoch.times.rescale("s").magnitude, [f / 25000 for _, f, _ in filled])
    numpy.testing.assert_allclose(epoch.durations.rescale("s").magnitude, [r / 25000 for _, _, r in filled])
    assert block.rec_datetime == recording.start_time

    raw = recording.to_mne()
    assert raw.ch_names == recording.channels and raw.info["sfreq"] == 25000
    assert set(raw.get_channel_types()) == {"stim" if dtype == numpy.uint16 else "misc"}
    numpy.testing.assert_array_equal(raw.get_data(), recording.data.T)
    assert raw.info["meas_date"] == recording.start_time
    annotations = raw.annotations
    assert list(annotations.description) == ["BAD_filled"] * len(filled)
    numpy.testing.assert_allclose(annotations.onset, [f / 25000 for _, f, _ in filled])
    numpy.testing.assert_allclose(annotations.duration, [r / 25000 for _, _, r in filled])
    assert [list(names) for names in annotations.ch_names] == [recording.stream_channels(s) for s, _, _ in filled]


def version_1(**members):
    """The members that make write_recording's sidecar one of version 1 (before the device's
    headstages, the host times and the per-stream losses)."""
    members = {"version": 1, "datagrams_lost": {"total": 0, "streams": [{"stream": 6400, "lost": 0, "buffers": 1}]},
               "gaps_filled": [], **members}
    return members, ("tool_version", "mask_file", "streams", "start_time", "time_map", "failed_receives")


def test_optional_members_may_be_left_out_and_unknown_ones_are_ignored(tmp_path):
    path = write_recording(tmp_path, numpy.arange(12).reshape(4, 3), future_member={"a": 1},
                           without=("mask_file", "start_time", "time_map", "failed_receives"))
    recording = tavro.load(path)
    assert recording.rate == fractions.Fraction(40000000, 1333) and recording.start_time is None
    assert recording.filled == [] and recording.mask is None and recording.data.dtype == numpy.int16
    numpy.testing.assert_array_equal(recording.data, numpy.arange(12).reshape(4, 3))
    with pytest.raises(tavro.Error, match="take.bin has no host times"):
        recording.times
    # Version 1 sidecars written before sample_type existed hold int16 samples.
    members, without = version_1()
    assert tavro.load(write_recording(tmp_path, numpy.ones((4, 3)), without=without + ("sample_type",),
                                      **members)).data.dtype == numpy.int16


@pytest.mark.parametrize("version", [1, 2])
def test_both_versions_list_the_filled_ranges(tmp_path, version):
    ranges = [(6400, 5, 1), (6400, 1, 2)]
    members, without = version_1(gaps_filled=[{"stream": s, "first_sample": f, "sample_count": r}
                                              for s, f, r in ranges]) if version == 1 else ({}, ())
    path = write_recording(tmp_path, numpy.zeros((8, 2)), filled=ranges, without=without, **members)
    assert tavro.load(path).filled == [(6400, 1, 2), (6400, 5, 1)]


def test_an_unfinished_recording_gives_the_complete_rows_of_its_file(tmp_path):
    path = write_recording(tmp_path, numpy.ones((5, 2)), complete=False, samples_written=0)
    with open(path, "ab") as f:
        f.write(b"\x01")  # half a sample of row 5
    assert tavro.load(path).data.shape == (5, 2)


@pytest.mark.parametrize("members, message", [
    ({"format": "other"}, "not a tavro recording sidecar"),
    ({"version": 99}, "version 99 is not one this package reads"),
    ({"channel_count": 4}, "channel_count is 4 but channels lists 3"),
    ({"samples_written": 5}, "describes 5 rows of 3 channels"),
    ({"samples_written": 3}, "describes 3 rows of 3 channels"),
    ({"sample_type": "float32"}, "sample_type must be int16 or uint16"),
    ({"without": ("sample_rate",)}, "sample_rate is missing"),
    ({"data_file": "elsewhere.bin", "name": "other.bin", "sidecar_only": True}, "cannot read the data file .*elsewhere.bin"),
    ({"data_file": "-", "name": "other.bin", "sidecar_only": True}, "names no data file .*load.DATA, sidecar="),
    ({"data_file": "../take.bin", "name": "other.bin", "sidecar_only": True}, "data_file '../take.bin' is not a plain"),
    ({"mask_file": "absent.mask", "mask": True}, "cannot read the validity mask .*absent.mask"),
])
def test_a_sidecar_that_does_not_describe_its_file_is_refused(tmp_path, members, message):
    sidecar_only, mask = members.pop("sidecar_only", False), members.pop("mask", False)
    path = write_recording(tmp_path, numpy.zeros((4, 3)), **members)
    if sidecar_only:  # the data file is found through data_file alone
        path.unlink()
    with pytest.raises(tavro.Error, match=message):
        recording = tavro.load(str(path) + ".json" if sidecar_only else path)
        if mask:
            recording.mask


def test_a_missing_or_unreadable_sidecar_is_refused(tmp_path):
    with pytest.raises(tavro.Error, match="cannot read the sidecar .*none.bin.json: No such file"):
        tavro.load(tmp_path / "none.bin")
    (tmp_path / "bad.bin.json").write_text("{")
    with pytest.raises(tavro.Error, match="cannot use the sidecar .*bad.bin.json: malformed JSON"):
        tavro.load(tmp_path / "bad.bin")


@pytest.mark.parametrize("given", ["exp1.bin", "exp1.bin.json"])
def test_a_renamed_recording_loads_its_own_samples(tmp_path, given):
    write_recording(tmp_path, numpy.full((4, 3), 1))
    for suffix in ("", ".json"):
        os.rename(tmp_path / ("take.bin" + suffix), tmp_path / ("exp1.bin" + suffix))
    write_recording(tmp_path, numpy.full((4, 3), 2))  # a later take under the first one's old name
    recording = tavro.load(tmp_path / given)
    assert recording.path == str(tmp_path / "exp1.bin")
    numpy.testing.assert_array_equal(recording.data, numpy.full((4, 3), 1))


def test_a_recording_to_standard_output_loads_through_its_sidecar(simulator, tmp_path):
    device = simulator(23, "--headstage", "1:64:ready:0x0a01")
    with open(tmp_path / "kept.raw", "wb") as out:
        result = subprocess.run([TOOL, "record", device.address, "Headstage1/ai1-2", "--seconds", "0.2", "--out", "-",
                                 "--sidecar", str(tmp_path / "meta.json"), "--quiet"], stdout=out, stderr=subprocess.PIPE,
                                text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    recording = tavro.load(tmp_path / "kept.raw", sidecar=tmp_path / "meta.json")
    assert recording.sidecar["data_file"] == "-" and recording.data.shape == (5000, 2)
    expected = stream_samples(recording.stream_ids, recording.first_timestamp, 5000)
    numpy.testing.assert_array_equal(recording.data, expected)
    with pytest.raises(tavro.Error, match="names no data file"):
        tavro.load(tmp_path / "meta.json")


def mutate(key, value):
    """A change of one member of the sidecar's JSON object, by a dotted path ("streams.0.filled")."""
    def change(sidecar):
        *parents, last = key.split(".")
        target = sidecar
        for part in parents:
            target = target[int(part)] if isinstance(target, list) else target[part]
        if isinstance(target, list):
            target[int(last)] = value
        elif value is DELETE:
            del target[last]
        else:
            target[last] = value
        return json.dumps(sidecar)
    return change


DELETE = object()
FILLED = "streams.0.filled"
# Sidecars that tavro verify refuses: tavro.load must refuse each of them too, with its own error.
BAD_SIDECARS = {
    "channel_count as a text": mutate("channel_count", "8"),
    "a negative filled range": mutate(FILLED, [{"first_sample": -1, "sample_count": 2}]),
    "a filled range beyond the rows": mutate(FILLED, [{"first_sample": 12000, "sample_count": 501}]),
    "a filled range of 2^64 - 1 rows": mutate(FILLED, [{"first_sample": 1, "sample_count": 2 ** 64 - 1}]),
    "a filled range that is a list": mutate(FILLED, [[0, 1]]),
    "filled that is not a list": mutate(FILLED, 3),
    "rows beyond 64 bits": mutate("samples_written", 2 ** 64),
    "a rate numerator beyond 32 bits": mutate("sample_rate.numerator", 2 ** 32),
    "a rate of 0": mutate("sample_rate.denominator", 0),
    "a channel that is a list": mutate("channels.0", []),
    "a stream beyond the table": mutate("channels.0.stream", 6438),
    "a stream listed twice": lambda s: json.dumps(dict(s, streams=s["streams"] + s["streams"][:1])),
    "version true": mutate("version", True),
    "seconds as a text": mutate("seconds", "0.5"),
    "complete as a number": mutate("complete", 1),
    "data_file as a number": mutate("data_file", 5),
    "first_timestamp left out": mutate("first_timestamp", DELETE),
    "the device left out": mutate("device", DELETE),
    "a sidecar that is a list": lambda s: "[" + json.dumps(s) + "]",
    "NaN seconds": lambda s: json.dumps(dict(s, seconds=float("nan"))),
    "a number out of any range": lambda s: json.dumps(s).replace('"samples_dropped": 0', '"samples_dropped": 1e400'),
    "nested a million deep": lambda s: "[" * 1000000 + "]" * 1000000,
    "not UTF-8": lambda s: json.dumps(s).encode().replace(b"Headstage1/ai1", b"Headstage1/ai\xff"),
}


@pytest.mark.parametrize("fault", sorted(BAD_SIDECARS))
def test_a_sidecar_the_tool_refuses_is_refused_with_the_package_error(headstage_recording, tmp_path, fault):
    path = headstage_recording
    for suffix in ("", ".mask"):
        shutil.copy(str(path) + suffix, tmp_path / ("take.bin" + suffix))
    sidecar = json.loads(path.with_name("take.bin.json").read_text())
    text = BAD_SIDECARS[fault](sidecar)
    (tmp_path / "take.bin.json").write_bytes(text if isinstance(text, bytes) else text.encode())
    result = run_tool("verify", str(tmp_path / "take.bin"))
    assert result.returncode == 1 and "cannot use the sidecar" in result.stderr, result.stderr
    with pytest.raises(tavro.Error, match="cannot use the sidecar"):
        tavro.load(tmp_path / "take.bin")


@pytest.mark.parametrize("which, make, message", [
    pytest.param("sidecar", os.mkfifo, "sidecar .* is not a regular file", id="sidecar FIFO"),
    pytest.param("sidecar", lambda p: os.symlink("/dev/zero", p), "sidecar .* is not a regular file", id="sidecar /dev/zero"),
    pytest.param("sidecar", os.mkdir, "sidecar .* is not a regular file", id="sidecar directory"),
    pytest.param("sidecar", lambda p: p.write_text(" " * (4 << 20) + "{}"), "sidecar .* is larger than 4 MiB",
                 id="sidecar of 4 MiB and more"),
    pytest.param("data", os.mkfifo, "data file .* is not a regular file", id="data FIFO"),
    pytest.param("data", lambda p: os.symlink("/dev/zero", p), "data file .* is not a regular file", id="data /dev/zero"),
])
def test_only_regular_files_of_a_sane_size_are_read(tmp_path, which, make, message):
    path = write_recording(tmp_path, numpy.zeros((4, 3)))
    target = path.with_name("take.bin.json") if which == "sidecar" else path
    target.unlink()
    make(target)
    # In a process of its own, bounded in time and memory: a reader that waits on a FIFO or reads
    # /dev/zero for ever must fail the test, not take the machine with it.
    code = "import tavro\ntry:\n    tavro.load(%r)\nexcept tavro.Error as e:\n    print(e)\n" % str(path)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=20,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31)))
    assert result.returncode == 0 and re.search(message, result.stdout), result.stdout + result.stderr
