"""Fixtures of the Python package's tests."""

import os

import pytest

from support import ADDRESS_PREFIX, Simulator


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """With GTEST_OUTPUT=xml:DIR/ (as the test presets set it for every test program), the JUnit
    report goes into DIR beside the GoogleTest reports, where scripts/test counts the cases."""
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:") and output.endswith("/") and not config.option.xmlpath:
        config.option.xmlpath = os.path.join(output[4:], "python_tests.xml")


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
