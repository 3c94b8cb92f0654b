"""Live reads against tavro-sim: the acquisition's buffer keeps filling while the program pauses,
rows given up past it are zeros exactly where `overruns` says (and warn), reads that take what
has arrived, the newest rows, block times, a simulator killed mid-read, the typed exceptions,
interrupts that never drop rows, and closing from another thread."""

import datetime
import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy
import pytest

import tavro
from sample_function import stream_samples

HEADSTAGES = ("--headstage", "1:64:ready:0x0a01", "--headstage", "2:mcu:ready:0x0b02")
# Where ai1 to ai640 of a microcontroller headstage in slot 2 sit: 640 + k.
MCU_STREAMS = [640 + k for k in range(640)]
RATE = 25000


def expect_sent_or_overrun(samples, stream_ids, first_timestamp, first_row, overruns):
    """Every row is what the simulator sent under its time stamp, or zeros in a listed overrun."""
    expected = stream_samples(stream_ids, first_timestamp + first_row, len(samples))
    given_up = numpy.zeros(len(samples), dtype=bool)
    for first, rows in overruns:
        given_up[max(0, first - first_row):max(0, first + rows - first_row)] = True
    expected[given_up] = 0
    numpy.testing.assert_array_equal(samples, expected)
    return int(given_up.sum())


def test_a_two_second_pause_at_640_channels_loses_nothing(simulator):
    device_simulator = simulator(20, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage2/ai1-640", buffer_seconds=5) as acquisition:
            assert acquisition.buffer_seconds == 5
            time.sleep(2)  # a plot redraw, a notebook cell
            assert acquisition.available > RATE
            samples = acquisition.read(RATE * 5 // 2, timeout=10)
            expect_sent_or_overrun(samples, MCU_STREAMS, acquisition.first_timestamp, 0, [])
            assert (acquisition.lost, acquisition.overrun, acquisition.filled) == (0, 0, [])


def test_a_pause_longer_than_the_buffer_gives_zeros_exactly_where_the_overruns_say(simulator):
    device_simulator = simulator(21, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1-8", buffer_seconds=1) as acquisition:
            time.sleep(3)
            with pytest.warns(tavro.OverrunWarning, match="given up"):
                block = acquisition.read_block(RATE * 4, timeout=10)
            zeros = expect_sent_or_overrun(block.data, acquisition.stream_ids, block.timestamp, 0, block.overruns)
            assert zeros == block.overrun == acquisition.overrun > RATE
            assert acquisition.overruns == block.overruns and block.overruns[0][0] == 0
            assert acquisition.lost == 0 and acquisition.filled == []
            # Caught up: the next read is whole and goes on on the same time line.
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                later = acquisition.read_block(RATE, timeout=10)
            assert later.first_row == RATE * 4 and later.overrun == 0
            assert later.timestamp == block.timestamp + RATE * 4


def test_reads_that_take_what_has_arrived_and_the_newest_rows(simulator):
    device_simulator = simulator(22, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        with device.acquire(["Headstage1/ai1", "Headstage1/ai3"]) as acquisition:
            assert len(acquisition.latest(100)) <= 100  # from now on the newest 100 rows are kept
            began = time.monotonic()
            first = acquisition.read()
            assert time.monotonic() - began < 1 and first.shape[1] == 2 and first.dtype == numpy.int16
            time.sleep(0.3)
            rest = acquisition.read()
            assert len(rest) > RATE // 10
            samples = numpy.concatenate([first, rest])
            numpy.testing.assert_array_equal(
                samples, stream_samples(acquisition.stream_ids, acquisition.first_timestamp, len(samples)))
            newest = acquisition.latest(100)
            assert newest.shape == (100, 2)
            assert acquisition.available >= 0
            out = numpy.empty((500, 2), dtype=numpy.int16)
            assert acquisition.read(out=out, timeout=10) is out
            numpy.testing.assert_array_equal(out, stream_samples(acquisition.stream_ids, acquisition.first_timestamp +
                                                                 len(samples), 500))
            with pytest.raises(tavro.InvalidArgument, match="int16"):
                acquisition.read(out=numpy.empty((5, 2), dtype=numpy.float32))
            with pytest.raises(ValueError, match="differs"):
                acquisition.read(4, out=numpy.empty((5, 2), dtype=numpy.int16))
            status = acquisition.status(1)
            assert status.id == acquisition.stream_ids[1] and status.buffers > 0 and status.datagrams_lost == 0
            with pytest.raises(tavro.InvalidArgument):
                acquisition.status(2)


def test_a_block_says_where_and_when_its_rows_are(simulator):
    device_simulator = simulator(23, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1-4") as acquisition:
            blocks = [acquisition.read_block(1000, timeout=10) for _ in range(3)]
    assert [b.first_row for b in blocks] == [0, 1000, 2000]
    assert [b.timestamp - blocks[0].timestamp for b in blocks] == [0, 1000, 2000]
    now = datetime.datetime.now(datetime.timezone.utc)
    for block in blocks:
        assert block.data.shape == (1000, 4) and len(block) == 1000
        assert now - datetime.timedelta(seconds=30) < block.host_time <= now
        assert (block.filled, block.overrun, block.overruns) == ([], 0, [])
    assert blocks[0].host_time == acquisition.start_time


def test_a_simulator_killed_mid_read_ends_it_with_device_lost(simulator):
    device_simulator = simulator(24, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1-2") as acquisition:
            acquisition.read(1000, timeout=10)
            threading.Timer(0.5, device_simulator.process.kill).start()
            began = time.monotonic()
            rows = 0
            with pytest.raises(tavro.DeviceLost, match="no data from Tavro at") as lost:
                while True:
                    rows += len(acquisition.read(RATE * 60))  # no time-out: the last one is short
            assert isinstance(lost.value, ConnectionError) and isinstance(lost.value, tavro.Error)
            assert time.monotonic() - began < 10 and rows > 0
            with pytest.raises(tavro.DeviceLost):
                acquisition.read()


def test_typed_exceptions_and_waits_of_any_length(simulator):
    device_simulator = simulator(25, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        with device.acquire("Headstage1/ai1") as acquisition:
            with pytest.raises(tavro.Timeout, match="rows came within 0.2 s; they stay for the next read") as late:
                acquisition.read(RATE * 100, timeout=0.2)
            assert isinstance(late.value, TimeoutError)
            kept = acquisition.read()
            numpy.testing.assert_array_equal(kept, stream_samples(acquisition.stream_ids, acquisition.first_timestamp,
                                                                  len(kept)))
            for timeout in (float("inf"), 1e10, 1e300):
                assert len(acquisition.read(100, timeout=timeout)) == 100
            for timeout in (-1, float("nan")):
                with pytest.raises(ValueError, match="timeout must be"):
                    acquisition.read(100, timeout=timeout)
    for timeout in (float("inf"), -1):
        with pytest.raises(tavro.InvalidArgument, match="finite number of seconds"):
            tavro.discover(timeout)


def test_the_device_as_python_sees_it(simulator):
    device_simulator = simulator(26, *HEADSTAGES)
    with tavro.open(device_simulator.address) as device:
        assert device.host == device_simulator.address
        device.speaker_volume = 0.25
        assert device.speaker_volume == 0.25
        with pytest.raises(tavro.Error, match="Invalid speaker volume"):
            device.speaker_volume = 2
        modules = {m.name: m for m in device.modules}
        assert (modules["Headstage1"].openable, modules["Headstage1"].refusal) == (True, None)
        assert (modules["PanelAnalogOutput"].openable, modules["PanelAnalogOutput"].refusal) == (False, "Invalid module name")


INTERRUPTED_READS = textwrap.dedent("""
    import signal, sys, numpy, tavro
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rows, interrupted = [], 0
    with tavro.open(sys.argv[1]) as device:
        with device.acquire("Headstage1/ai1", buffer_seconds=30) as acquisition:
            print("reading", flush=True)
            while sum(map(len, rows)) < 25000 * 4:
                try:
                    rows.append(acquisition.read(2500))
                except KeyboardInterrupt:
                    interrupted += 1
            got = numpy.concatenate(rows)[:, 0].view(numpy.uint16)
            n = numpy.arange(len(got), dtype=numpy.uint32) + acquisition.first_timestamp
            good = numpy.array_equal(got, (320 * 2749 + n * 31).astype(numpy.uint16))
            print("interrupted", interrupted, "continued" if good else "rows dropped", flush=True)
""")


def test_interrupts_at_any_moment_of_a_read_never_drop_rows(simulator):
    device_simulator = simulator(27, *HEADSTAGES)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_READS, device_simulator.address],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline() == "reading\n", child.stderr.read()
        chance = random.Random(7)
        for _ in range(20):
            time.sleep(chance.uniform(0.01, 0.12))  # reads of 2500 rows take 0.1 s
            child.send_signal(signal.SIGINT)
        out = child.stdout.read()
        assert child.wait(30) == 0, child.stderr.read()
        assert out.endswith("continued\n") and int(out.split()[1]) > 0, out
    finally:
        child.kill()
        child.wait()


def test_closing_from_another_thread_while_acquiring_and_reading(simulator):
    device_simulator = simulator(28, *HEADSTAGES)
    for round in range(5):
        device = tavro.open(device_simulator.address)
        reader = device.acquire("Headstage1/ai1")
        reader.start()
        failures = []

        def acquire_and_read():
            for k in range(2, 30):
                try:
                    device.acquire("Headstage1/ai%d" % k)
                except tavro.Error as e:
                    if "closed" not in str(e):
                        failures.append(e)
            try:
                while True:
                    reader.read(1000, timeout=5)
            except tavro.Error as e:
                if "closed" not in str(e):
                    failures.append(e)

        worker = threading.Thread(target=acquire_and_read)
        worker.start()
        time.sleep(0.01 * round)
        device.close()
        worker.join(10)
        assert not worker.is_alive() and failures == []
    # Nothing kept the session: the device opens again at once.
    with tavro.open(device_simulator.address) as device:
        assert device.serial
