"""Fixtures of the Python package's tests."""

import pytest

from support import ADDRESS_PREFIX, Simulator


@pytest.fixture
def simulator():
    """simulator(host_number, *arguments) starts a tavro-sim on ADDRESS_PREFIX.host_number."""
    started = []

    def start(host_number, *arguments):
        started.append(Simulator("%s.%d" % (ADDRESS_PREFIX, host_number), list(arguments)))
        return started[-1]

    yield start
    for s in started:
        s.stop()
