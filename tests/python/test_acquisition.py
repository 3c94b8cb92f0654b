"""Live acquisition into numpy against tavro-sim: every sample checked against the simulator's
sample function, losses filled in place and counted, the front panel and the digital ports,
failures as tavro.Error, Ctrl-C during a read, and two threads reading one device."""

import datetime
import fractions
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy
import pytest

import tavro
from sample_function import panel_samples, stream_samples, zero_filled
from support import ADDRESS_PREFIX

HEADSTAGE = ("--headstage", "1:64:ready:0x0a01")
# Where ai1 to ai64 of a 64-channel headstage sit in its block of identifiers (slot 1: from 320).
HEADSTAGE64_POSITIONS = [*range(0, 64, 2), 63, *range(1, 62, 2)]
SAMPLES_PER_DATAGRAM = 744


def read_rows(acquisition, reads, rows):
    blocks = [acquisition.read(rows, timeout=10) for _ in range(reads)]
    for block in blocks:
        assert block.shape == (rows, len(acquisition.channels))
    return numpy.concatenate(blocks)


def test_every_sample_of_64_channels_over_several_reads(simulator):
    device_simulator = simulator(1, *HEADSTAGE)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1-64") as acquisition:
            assert acquisition.channels == ["Headstage1/ai%d" % k for k in range(1, 65)]
            assert acquisition.stream_ids == [320 + p for p in HEADSTAGE64_POSITIONS]
            assert acquisition.rate == fractions.Fraction(25000) and float(acquisition.rate) == 25000.0
            # Reads that end inside datagrams, so that consecutive reads must continue each other.
            samples = read_rows(acquisition, 7, 3001)
            assert samples.dtype == numpy.int16
            numpy.testing.assert_array_equal(
                samples, stream_samples(acquisition.stream_ids, acquisition.first_timestamp, len(samples)))
            assert acquisition.lost == 0 and acquisition.filled == []
            assert abs(acquisition.start_time - datetime.datetime.now(datetime.timezone.utc)) < \
                datetime.timedelta(seconds=30)


# Simulator drop faults, and the ranges they must leave filled: (stream, first row, rows). The
# acquisition's streams: ai1 to ai8 are 320, 322, ... 334; ai33 is 383.
STREAMS = [320 + 2 * k for k in range(8)] + [383]
DROPS = {
    "two streams": (["drop:stream=320:from=3:count=2", "drop:stream=383:from=10:count=1"],
                    [(320, 3 * 744, 2 * 744), (383, 10 * 744, 744)]),
    "the first datagram of a stream": (["drop:stream=322:from=0:count=1"], [(322, 0, 744)]),
    "a burst of nine": (["drop:stream=330:from=5:count=9"], [(330, 5 * 744, 9 * 744)]),
    "every stream, every fourth of datagrams 2 to 13": (
        ["drop:from=2:count=12:every=4"], sorted((s, k * 744, 744) for s in STREAMS for k in (2, 6, 10))),
}


@pytest.mark.parametrize("name", DROPS)
def test_lost_datagrams_are_filled_in_place_and_counted(simulator, name):
    faults, expected = DROPS[name]
    arguments = [*HEADSTAGE]
    for fault in faults:
        arguments += ["--data-fault", fault]
    device_simulator = simulator(2, *arguments)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1-8,ai33") as acquisition:
            assert acquisition.stream_ids == STREAMS
            # Reads that end inside filled ranges too: a range split by a read is still one.
            samples = read_rows(acquisition, 4, 5000)
        # The figures outlive the acquisition's end.
        filled = sorted(acquisition.filled)
        assert filled == expected
        numpy.testing.assert_array_equal(samples, zero_filled(
            stream_samples(STREAMS, acquisition.first_timestamp, len(samples)), STREAMS, filled))
        assert acquisition.lost == sum(rows for _, _, rows in filled) // SAMPLES_PER_DATAGRAM


@pytest.mark.parametrize("asked, rate", [
    (10000, fractions.Fraction(10000)),
    (30000, fractions.Fraction(40000000, 1333)),
    (610.3515625, fractions.Fraction(78125, 128)),  # the slowest rate
])
def test_the_front_panel_block_at_a_chosen_rate_in_input_order(simulator, asked, rate):
    device_simulator = simulator(3)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("PanelAnalogInput", rate=asked) as acquisition:
            assert acquisition.rate == rate
            assert acquisition.channels == ["PanelAnalogInput/ai%d" % k for k in range(1, 33)]
            assert acquisition.stream_ids == [6400] * 32
            samples = read_rows(acquisition, 3, 70)
            numpy.testing.assert_array_equal(samples, panel_samples(acquisition.first_timestamp // 32, len(samples)))
        assert int(device_simulator.state()["divider-minus-one"]) == rate.denominator * 40000000 // rate.numerator - 1


def test_digital_ports_arrive_as_unsigned_samples(simulator):
    device_simulator = simulator(4)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("PanelDigitalIO/port2", "PanelDigitalIO/port5-6") as acquisition:
            assert acquisition.stream_ids == [6433, 6436, 6437]
            samples = read_rows(acquisition, 3, 2000)
            assert samples.dtype == numpy.uint16
            numpy.testing.assert_array_equal(
                samples, stream_samples(acquisition.stream_ids, acquisition.first_timestamp, len(samples), numpy.uint16))


def test_two_threads_read_two_acquisitions_of_one_device(simulator):
    device_simulator = simulator(5, *HEADSTAGE)
    results = {}

    def read(name, acquisition, dtype):
        try:
            samples = read_rows(acquisition, 5, 5000)
            expected = stream_samples(acquisition.stream_ids, acquisition.first_timestamp, len(samples), dtype)
            results[name] = bool(numpy.array_equal(samples, expected)) and acquisition.lost == 0
        except Exception as e:  # reported by the assertion below
            results[name] = e

    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1-64") as headstage, device.acquire("PanelDigitalIO/port1-6") as ports:
            threads = [threading.Thread(target=read, args=("headstage", headstage, numpy.int16)),
                       threading.Thread(target=read, args=("ports", ports, numpy.uint16))]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
    assert results == {"headstage": True, "ports": True}


INTERRUPTED_READER = textwrap.dedent("""
    import signal, sys, time, numpy, tavro
    # Python's own Ctrl-C handling, also when started with SIGINT ignored (as a background job is).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tavro.open(sys.argv[1]) as device:
        with device.acquire("Headstage1/ai1") as acquisition:
            acquisition.read(10)
            print("reading", flush=True)
            try:
                acquisition.read(25000 * 600)
            except KeyboardInterrupt:
                print("interrupted", flush=True)
            # The rows that had arrived are kept: the next reads continue from row 10.
            rows = numpy.concatenate([acquisition.read(1000, timeout=10) for _ in range(3)])
            n = numpy.arange(10, 3010, dtype=numpy.uint32) + acquisition.first_timestamp
            good = numpy.array_equal(rows[:, 0].view(numpy.uint16), (320 * 2749 + n * 31).astype(numpy.uint16))
            print("continued" if good else "discontinuous", flush=True)
    print("closed", flush=True)
""")


def test_ctrl_c_interrupts_a_waiting_read_and_the_acquisition_goes_on(simulator):
    device_simulator = simulator(6, *HEADSTAGE)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_READER, device_simulator.address],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline() == "reading\n", child.stderr.read()
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = child.stdout.readline()
        # A loose bound that only catches a read deaf to signals; bench/ measures the delay.
        assert line == "interrupted\n" and time.monotonic() - sent < 2, child.stderr.read()
        assert child.stdout.read() == "continued\nclosed\n" and child.wait(30) == 0, child.stderr.read()
    finally:
        child.kill()
        child.wait()


def test_device_and_modules_as_the_device_reports_them(simulator):
    device_simulator = simulator(7, *HEADSTAGE, "--headstage", "2:mcu:notready:7", "--serial", "0xabcd")
    with tavro.open(device_simulator.address) as device:
        assert device.serial == "abcd"
        modules = {m.name: m for m in device.modules}
        headstage = modules["Headstage1"]
        assert (headstage.ready, headstage.serial, headstage.channels[:2], len(headstage.channels)) == \
            (True, "0a01", ["ai1", "ai2"], 64)
        assert modules["Headstage2"].ready is False
    result = subprocess.run([sys.executable, "-m", "tavro", "info", device_simulator.address],
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert "abcd" in result.stdout and "Headstage1" in result.stdout and "Headstage2" in result.stdout


@pytest.mark.parametrize("channels, options, message", [
    (["Headstage4/ai1"], {}, "no headstage in slot 4"),
    (["Headstage1/ai65"], {}, "ai65"),
    (["Headstage1/ai1", "PanelDigitalIO/port1"], {}, ""),
    (["Nothing"], {}, "Nothing"),
    ([], {}, ""),
    (["PanelAnalogInput"], {"rate": float("nan")}, "610.35 Hz to 73664.8 Hz, not nan"),
    (["PanelAnalogInput"], {"rate": 100}, "610.35 Hz to 73664.8 Hz, not 100"),
    (["PanelAnalogInput"], {"rate": 80000}, "610.35 Hz to 73664.8 Hz, not 80000"),
    (["Headstage1/ai1"], {"rate": 1000}, "25000 Hz only"),
    # Module names only whole.
    (["Headstage1x"], {}, "unknown module 'Headstage1x'"),
    (["Headstage 2"], {}, "unknown module 'Headstage 2'"),
    (["Headstage1,Headstage2"], {}, "unknown module 'Headstage1,Headstage2'"),
    (["Headstage1/ai1"], {"buffer_seconds": 0}, "buffer_seconds must be more than 0"),
    (["Headstage1/ai1"], {"buffer_seconds": float("inf")}, "at most 86400"),
])
def test_a_channel_the_device_lacks_is_refused(simulator, channels, options, message):
    device_simulator = simulator(8, *HEADSTAGE)
    with tavro.open(device_simulator.address) as device:
        with pytest.raises(tavro.Error, match=message) as refused:
            device.acquire(*channels, **options)
        # What the SDK refuses before asking the device is also a ValueError.
        assert isinstance(refused.value, tavro.InvalidArgument) == ("slot 4" not in message and "ai65" not in message)


def test_misuse_and_an_absent_device_are_errors(simulator):
    with pytest.raises(tavro.Error, match="connect"):
        tavro.open(ADDRESS_PREFIX + ".250")
    device_simulator = simulator(9, *HEADSTAGE)
    with pytest.raises(tavro.Error, match="NUL"):
        tavro.open(device_simulator.address + "\0.example")
    with tavro.open(device_simulator.address) as device:
        idle = device.acquire("Headstage1/ai3")
        with pytest.raises(tavro.Error, match="not running"):
            idle.read(10)
        idle.close()
        with device.acquire("Headstage1/ai1-2") as acquisition:
            with pytest.raises(tavro.Error, match="already in use"):
                device.acquire("Headstage1/ai2")
            with pytest.raises(tavro.Error, match="already running"):
                acquisition.start()
            # The device runs one headstage channel set at a time.
            other = device.acquire("Headstage1/ai5")
            with pytest.raises(tavro.Error, match="^Another headstage acquisition of this device is already running$"):
                other.start()
            other.close()
        with pytest.raises(tavro.Error):
            acquisition.read(10)
    with pytest.raises(tavro.Error):
        device.acquire("Headstage1/ai1")
