"""tavro.discover on a network segment of its own: a client namespace with a bridge and a route for
the limited broadcast, and a device namespace on it where tavro-sim answers probes. Nothing
reaches the machine's own interfaces; every namespace made here is removed again."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from support import Simulator

DEVICE_ADDRESS = "10.79.0.11"

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("ip"),
                                reason="network namespaces need root and iproute2")


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True, capture_output=True)


@pytest.fixture
def segment():
    """(client namespace, device namespace) joined by a bridge in the client namespace."""
    client, device = "tavro-pyclient-%d" % os.getpid(), "tavro-pydevice-%d" % os.getpid()
    try:
        for ns in (client, device):
            ip("netns", "add", ns)
            ip("-n", ns, "link", "set", "lo", "up")
        ip("-n", client, "link", "add", "br0", "type", "bridge", "forward_delay", "0")
        ip("-n", client, "addr", "add", "10.79.0.1/24", "dev", "br0")
        ip("-n", client, "link", "set", "br0", "up")
        ip("-n", client, "link", "add", "port0", "type", "veth", "peer", "name", "eth0", "netns", device)
        ip("-n", client, "link", "set", "port0", "master", "br0", "up")
        ip("-n", device, "addr", "add", DEVICE_ADDRESS + "/24", "dev", "eth0")
        ip("-n", device, "link", "set", "eth0", "up")
        ip("-n", client, "route", "add", "255.255.255.255/32", "dev", "br0")
        yield client, device
    finally:
        for ns in (client, device):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def discover_in(namespace, timeout):
    result = subprocess.run(["ip", "netns", "exec", namespace, sys.executable, "-c",
                             "import json, tavro; print(json.dumps(tavro.discover(timeout=%r)))" % timeout],
                            capture_output=True, text=True, timeout=30, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_discover_lists_each_answering_device_once_by_its_address(segment):
    client, device = segment
    assert discover_in(client, 0.5) == []
    simulator = Simulator(DEVICE_ADDRESS, ["--management-port", "0"], namespace=device)
    try:
        # Two rounds of probes, both answered: the device is listed once.
        assert discover_in(client, 1.0) == [DEVICE_ADDRESS]
    finally:
        simulator.stop()
