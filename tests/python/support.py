"""What the Python package's tests share: tavro-sim processes on loopback addresses, the tavro
tool, and recordings written in the tool's form. The build tree's programs are found through
TAVRO_SIMULATOR and TAVRO_TOOL (set by the ctest test), else in build/native of this checkout."""

import json
import os
import pathlib
import select
import socket
import subprocess
import time

import numpy

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIMULATOR = os.environ.get("TAVRO_SIMULATOR", str(ROOT / "build/native/tools/sim/tavro-sim"))
TOOL = os.environ.get("TAVRO_TOOL", str(ROOT / "build/native/tools/tavro/tavro"))
# The CMake tree that built them (and the package the tests import).
BUILD_TREE = pathlib.Path(os.environ.get("TAVRO_BUILD_TREE", str(ROOT / "build/native")))
# The first three parts of the loopback addresses these tests serve simulators on: .91 of the
# run's test network 127.N (N from TAVRO_TEST_NET, see tests/support/test_network.h).
ADDRESS_PREFIX = os.environ.get("TAVRO_PYTHON_TEST_NET", "127.%s.91" % os.environ.get("TAVRO_TEST_NET", "0"))
MANAGEMENT_PORT = 49577


class Simulator:
    """One tavro-sim process on its own address, stopped when the test is done."""

    def __init__(self, address, arguments, namespace=None, program=SIMULATOR):
        self.address = address
        # In a network namespace of its own it binds every address, to hear broadcast probes.
        where = ["ip", "netns", "exec", namespace, program, "--bind-any"] if namespace else \
            [program, "--address", address]
        self.process = subprocess.Popen(where + ["--log", "/dev/null", "--exit-with-parent", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 10
        seen = []
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if ready:
                line = self.process.stdout.readline()
                if not line:
                    break
                if line.startswith("ready"):
                    return
                seen.append(line)
        self.stop()
        raise RuntimeError("tavro-sim %s did not get ready: %s" % (" ".join(arguments), "".join(seen)))

    def command(self, line, lines=False):
        """One management command. Returns the text after "ok", or with `lines` the reply's
        lines up to "end" (commands such as "state"). An "error" reply raises RuntimeError."""
        with socket.create_connection((self.address, MANAGEMENT_PORT), timeout=5) as s:
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not (reply.endswith(b"end\n") if lines else reply.endswith(b"\n")):
                if reply.startswith(b"error") and reply.endswith(b"\n"):
                    break
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        text = reply.decode()
        if text.startswith("error") or not text:
            raise RuntimeError("tavro-sim %s: %s" % (line, text.strip() or "no reply"))
        if lines:
            return text.splitlines()[:-1]
        return text[2:].strip()

    def state(self):
        """The simulator's state lines ("key value") as a dict of texts."""
        return dict(entry.partition(" ")[::2] for entry in self.command("state", lines=True))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def run_tool(*arguments, timeout=60):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=timeout)


def write_recording(directory, samples, without=(), name="take.bin", filled=(), **members):
    """A data file and its sidecar, as the tool writes them (version 2), with `members` replacing
    or adding sidecar members and the members named in `without` left out. Unless `members` give
    them, the streams follow from the channels, with the (stream, first row, rows) of `filled`."""
    samples = numpy.asarray(samples)
    rows, columns = samples.shape
    names = ["PanelAnalogInput/ai%d" % (k + 1) for k in range(columns)]
    sidecar = {
        "format": "tavro-recording", "version": 2, "tool_version": "1.1.0", "data_file": name, "mask_file": None,
        "sample_format": "16-bit little-endian, channels interleaved", "sample_type": "int16",
        "device": {"host": "127.0.0.1", "serial_number": "1234", "protocol_version": 0, "headstages": []},
        "kind": "panel-analog-input",
        "sample_rate": {"numerator": 40000000, "denominator": 1333, "hz": 30007.5},
        "channel_count": columns,
        "channels": [{"name": n, "id": 6400, "stream": 6400, "input": k + 1} for k, n in enumerate(names)],
        "samples_requested": rows, "samples_written": rows, "first_timestamp": 0, "timestamp_ticks_per_sample": 32,
        "start_time": "2026-12-18T19:40:46.123456Z", "time_map": None,
        "streams": [{"stream": 6400, "channels": names, "datagrams_received": 1, "datagrams_lost": 0, "filled": []}],
        "datagrams_lost": 0, "fill_value": 0, "samples_dropped": 0, "failed_receives": 0, "seconds": 0.1,
        "complete": True, "stopped_by": "duration",
    }
    sidecar.update(members)
    if "streams" not in members:
        carried = {}
        for channel in sidecar["channels"]:
            carried.setdefault(channel["stream"], []).append(channel["name"])
        sidecar["streams"] = [{"stream": stream, "channels": names, "datagrams_received": 1, "datagrams_lost": 0,
                               "filled": [{"first_sample": f, "sample_count": r} for s, f, r in filled if s == stream]}
                              for stream, names in carried.items()]
    for member in without:
        del sidecar[member]
    samples.astype("<i2").tofile(directory / name)
    (directory / (name + ".json")).write_text(json.dumps(sidecar))
    return directory / name
