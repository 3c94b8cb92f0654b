"""tavro.save: data read from a simulator in Python, written in the tool's format, loads back
the same, is checked sample for sample by `tavro verify` and read by Neo; arguments that do not
describe the data are refused and leave nothing behind."""

import datetime
import fractions
import json

import neo.rawio
import numpy
import pytest

import tavro
from support import run_tool

DROP = "drop:stream=320:from=3:count=2"
# channels, rate, rows read, simulator arguments
ACQUISITIONS = {
    "headstage": ("Headstage1/ai1-4", None, 5000, ["--headstage", "1:64:ready:0x0a01", "--data-fault", DROP]),
    "panel": ("PanelAnalogInput", 10000, 2000, []),
    "digital": ("PanelDigitalIO/port1-2", None, 5000, []),
}


@pytest.mark.parametrize("kind", sorted(ACQUISITIONS))
def test_acquired_data_saved_loads_back_and_the_tool_verifies_it(simulator, tmp_path, kind):
    channels, rate, rows, arguments = ACQUISITIONS[kind]
    device_simulator = simulator(30 + sorted(ACQUISITIONS).index(kind), *arguments)
    with tavro.open(device_simulator.address) as device:
        with device.acquire(channels, rate=rate) as acquisition:
            block = acquisition.read(rows, timeout=10)
        saved = tavro.save(tmp_path / "mine.bin", block, rate=acquisition.rate, channels=acquisition.channels,
                           filled=acquisition.filled, first_timestamp=acquisition.first_timestamp,
                           start_time=acquisition.start_time, device=device, mask=True)
    recording = tavro.load(tmp_path / "mine.bin")
    numpy.testing.assert_array_equal(recording.data, block)
    assert recording.data.dtype == block.dtype and saved.path == recording.path
    assert (recording.rate, recording.channels, recording.stream_ids) == \
        (acquisition.rate, acquisition.channels, acquisition.stream_ids)
    assert recording.filled == sorted(acquisition.filled, key=lambda f: (f[1], f[0]))
    assert (kind == "headstage") == bool(recording.filled)
    assert (recording.first_timestamp, recording.start_time) == (acquisition.first_timestamp, acquisition.start_time)
    assert recording.sidecar["tool_version"] == tavro.__version__
    assert recording.sidecar["device"]["serial_number"] == "1234"

    result = run_tool("verify", str(tmp_path / "mine.bin"))
    assert result.returncode == 0 and "match the simulator's sample function" in result.stdout, result.stderr
    assert "the validity mask marks exactly the filled rows" in result.stdout

    reader = neo.rawio.RawBinarySignalRawIO(filename=str(tmp_path / "mine.bin"), dtype=recording.sidecar["sample_type"],
                                            sampling_rate=float(recording.rate), nb_channel=len(recording.channels))
    reader.parse_header()
    numpy.testing.assert_array_equal(reader.get_analogsignal_chunk(0, 0, None, None, 0, None), block)


START = datetime.datetime(2026, 12, 18, 19, 40, 46, 123456, tzinfo=datetime.timezone.utc)
HEADSTAGE = ["Headstage1/ai1", "Headstage1/ai2", "Headstage1/ai3"]


def test_a_rate_is_kept_exact_and_a_separate_sidecar_is_named_in_load(tmp_path):
    samples = numpy.arange(12, dtype=numpy.int16).reshape(4, 3)
    tavro.save(tmp_path / "x.bin", samples, rate=30007.5, channels=HEADSTAGE, start_time=START,
               sidecar=tmp_path / "meta.json")
    recording = tavro.load(tmp_path / "x.bin", sidecar=tmp_path / "meta.json")
    assert recording.rate == fractions.Fraction(60015, 2) and recording.start_time == START
    assert recording.stream_ids == [320, 322, 324] and recording.times[0] == START.timestamp()
    assert json.loads((tmp_path / "meta.json").read_text())["data_file"] == "x.bin"
    # A microcontroller headstage's inputs go to 640.
    assert tavro.save(tmp_path / "m.bin", samples[:, :1], rate=25000, channels=["Headstage2/ai65"]).stream_ids == [704]


ZEROS = numpy.zeros((4, 3), dtype=numpy.int16)


@pytest.mark.parametrize("data, arguments, message", [
    (ZEROS.astype(float), {}, "16-bit samples"),
    (ZEROS[:, 0], {}, "rows x channels"),
    (ZEROS, {"channels": HEADSTAGE[:2]}, "name each of the 3 columns once"),
    (ZEROS, {"channels": HEADSTAGE[:2] * 2}, "name each of the 3 columns once"),
    (ZEROS, {"channels": HEADSTAGE[:2] + ["PanelDigitalIO/port1"]}, "one kind of channels"),
    (ZEROS, {"channels": HEADSTAGE[:2] + ["Headstage1/ao1"]}, "Headstage1/ao1 is not a channel name"),
    (ZEROS, {"channels": HEADSTAGE[:2] + ["Headstage1/ai641"]}, "Headstage1/ai641: no such channel"),
    (ZEROS.astype(numpy.uint16), {}, "headstage samples are int16"),
    (ZEROS, {"rate": 0}, "rate must be greater than 0"),
    (ZEROS, {"rate": "fast"}, "rate must be a number of Hz"),
    (ZEROS, {"filled": [(320, 3, 2)]}, "filled range .* lies outside the 4 rows"),
    (ZEROS, {"filled": [(320, -1, 1)]}, "filled range .* lies outside the 4 rows"),
    (ZEROS, {"filled": [(321, 0, 1)]}, "stream 321 carries none of the channels"),
    (ZEROS + 1, {"filled": [(320, 0, 1)]}, "rows written as filled must hold 0"),
    (ZEROS, {"start_time": datetime.datetime(2026, 12, 18)}, "start_time must be a datetime with its time zone"),
    (ZEROS, {"first_timestamp": -1}, "first_timestamp must be a device time stamp"),
    (ZEROS, {"sidecar": "take.bin", "mask": True}, "must be three different files"),
])
def test_data_that_the_arguments_do_not_describe_is_refused(tmp_path, monkeypatch, data, arguments, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(tavro.InvalidArgument, match=message):
        tavro.save("take.bin", data, **{"rate": 25000, "channels": HEADSTAGE, **arguments})
    assert list(tmp_path.iterdir()) == []


def test_existing_files_are_replaced_only_when_forced(tmp_path):
    (tmp_path / "take.bin.json").write_text("mine")
    with pytest.raises(tavro.Error, match="take.bin.json exists .force=True replaces it"):
        tavro.save(tmp_path / "take.bin", ZEROS, rate=25000, channels=HEADSTAGE, mask=True)
    # What this save had written before it met the sidecar is gone again; the sidecar is untouched.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["take.bin.json"]
    assert (tmp_path / "take.bin.json").read_text() == "mine"
    tavro.save(tmp_path / "take.bin", ZEROS + 7, rate=25000, channels=HEADSTAGE, force=True)
    numpy.testing.assert_array_equal(tavro.load(tmp_path / "take.bin").data, ZEROS + 7)
