"""One hub, many consumers at once: tavro serve owns a simulated device while two tavro record
processes, tavro monitor and a Python acquisition read it through the hub; every sample is the
simulator's, and the recordings carry the device's identity and name the hub."""

import json
import subprocess

import numpy
import pytest

import tavro
from sample_function import stream_samples
from support import ADDRESS_PREFIX, TOOL


@pytest.fixture
def hub(simulator):
    """A simulator at .72 served by tavro serve on .73 (the front panel at 10 kHz); yields (hub
    address, simulator)."""
    device = simulator(72, "--headstage", "1:64:ready:0x0102")
    address = "tcp://%s.73:49580" % ADDRESS_PREFIX
    serve = subprocess.Popen([TOOL, "serve", device.address, "Headstage1/ai1-64", "PanelDigitalIO/port1-6",
                              "PanelAnalogInput", "--rate", "10000", "--bind", address],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in serve.stdout:
        if line.startswith("security:"):
            break
    yield address, device
    serve.terminate()
    assert serve.wait(10) == 0
    serve.stdout.close()


def test_two_recordings_the_monitor_and_a_python_reader_at_once(hub, tmp_path):
    address, device = hub
    record = [TOOL, "record", address, "--seconds", "3", "--quiet"]
    recordings = [
        subprocess.Popen(record + ["Headstage1/ai1-64", "--out", str(tmp_path / "all.bin")]),
        subprocess.Popen(record + ["Headstage1/ai33-40", "PanelDigitalIO/port1-6", "--out", str(tmp_path / "some")]),
    ]
    monitor = subprocess.Popen([TOOL, "monitor", address, "Headstage1/ai1-4", "--once", "--json", "--period", "1"],
                               stdout=subprocess.PIPE, text=True)
    with tavro.open(address) as hub_device:
        assert hub_device.host == address
        with hub_device.acquire("Headstage1/ai5-8", "Headstage1/ai60") as acquisition:
            samples = acquisition.read(2 * 25000, timeout=10)
            numpy.testing.assert_array_equal(
                samples, stream_samples(acquisition.stream_ids, acquisition.first_timestamp, len(samples)))
            assert acquisition.lost == 0 and acquisition.overrun == 0
    snapshot = json.loads(monitor.communicate(timeout=30)[0])
    assert [c["state"] for c in snapshot["channels"]] == ["ok"] * 4
    for r in recordings:
        assert r.wait(30) == 0
    for name in ("all.bin", "some.headstage.bin", "some.digital.bin"):
        verify = subprocess.run([TOOL, "verify", str(tmp_path / name)], capture_output=True, text=True)
        assert verify.returncode == 0, verify.stdout + verify.stderr
        sidecar = json.loads((tmp_path / (name + ".json")).read_text())
        assert sidecar["device"]["host"] == device.address and sidecar["device"]["hub"] == address
        assert sidecar["device"]["serial_number"] == "1234"
        assert sidecar["device"]["headstages"][0]["serial_number"] == "0102"


def test_what_would_change_the_device_is_refused_through_a_hub(hub):
    address, _ = hub
    with tavro.open(address) as hub_device:
        with pytest.raises(tavro.Error, match="cannot be set through the hub"):
            hub_device.speaker_volume = 0.5
        with pytest.raises(tavro.InvalidArgument, match="does not serve it .it serves Headstage1/ai1 to Headstage1/ai64"):
            hub_device.acquire("Headstage1/ai65")
        with pytest.raises(tavro.InvalidArgument, match="cannot change the device's rate"):
            hub_device.acquire("PanelAnalogInput", rate=20000)
        with hub_device.acquire("PanelAnalogInput", rate=10000) as panel:
            assert float(panel.rate) == 10000.0
