"""The pyzmq reader that docs/hub.md shows, run as it stands (its addresses made the test's) against
tavro serve and a simulator: what it prints is the simulator's samples."""

import json
import pathlib
import re
import subprocess
import sys

import zmq

from sample_function import stream_samples
from support import ADDRESS_PREFIX, TOOL

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "hub.md"


def doc_reader():
    """The Python block of docs/hub.md's reader section."""
    text = DOC.read_text()
    section = text[text.index("## A reader in Python"):]
    return section[section.index("```python") + len("```python"):section.index("```", section.index("```python") + 9)]


def test_the_documented_reader_prints_the_devices_samples(simulator):
    simulator(70, "--headstage", "1:64:ready:0x0102")
    hub = "%s.71" % ADDRESS_PREFIX
    serve = subprocess.Popen([TOOL, "serve", "%s.70" % ADDRESS_PREFIX, "Headstage1/ai1-64", "--bind", "tcp://%s:49580" % hub],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        for line in serve.stdout:
            if line.startswith("security:"):
                break
        code = doc_reader().replace("127.0.0.1", hub)
        assert "while True:" in code and len(code.strip().splitlines()) <= 12
        code = code.replace("while True:", "for _ in range(5):")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30)
        assert run.returncode == 0, run.stderr

        request = zmq.Context.instance().socket(zmq.REQ)
        request.connect("tcp://%s:49581" % hub)
        request.send(b"describe")
        kind = json.loads(request.recv())["kinds"][0]
        ids = [s["id"] for s in kind["streams"][:4]]
        lines = run.stdout.splitlines()
        assert len(lines) == 5
        for line in lines:
            topic, _, first_row, rest = line.split(" ", 3)
            assert topic == "headstage/0000"
            printed = [int(v) for v in re.findall(r"-?\d+", rest[:rest.index("]")])]
            expected = stream_samples(ids, kind["first_timestamp"] + int(first_row), 1)[0]
            assert printed == list(expected)
            assert line.endswith("device lost 0")
    finally:
        serve.terminate()
        assert serve.wait(10) == 0
        serve.stdout.close()
