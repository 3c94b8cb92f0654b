"""Fixtures of the live view's page tests: a simulator, tavro serve with its view, and headless
Chromium driven by Selenium (Debian's chromium, chromium-driver and python3-selenium)."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python"))
from support import TOOL, Simulator  # noqa: E402  (the Python package tests' simulator processes)

# The loopback addresses of these tests: .92 of the run's test network 127.N.
NET = "127.%s.92" % os.environ.get("TAVRO_TEST_NET", "0")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """The JUnit report goes beside the GoogleTest reports (GTEST_OUTPUT=xml:DIR/), where
    scripts/test counts the cases."""
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:") and output.endswith("/") and not config.option.xmlpath:
        config.option.xmlpath = os.path.join(output[4:], "view_page_tests.xml")


def browser_missing():
    """Why no browser can be driven here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed (scripts/setup installs it)"
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            return "%s is missing (scripts/setup installs chromium and chromium-driver)" % program
    return None


class Served:
    """`tavro ARGUMENTS...`, a command that serves the view; url is the address it printed."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([TOOL, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.lines = []
        self.url = None
        for line in self.process.stdout:
            self.lines.append(line)
            if line.startswith("view: http://"):
                self.url = line.split()[1]
                break
        if self.url is None:
            self.stop()
            raise RuntimeError("tavro %s printed no view address: %s" % (" ".join(arguments), "".join(self.lines)))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode


@pytest.fixture(scope="module")
def simulator():
    s = Simulator(NET + ".10", ["--headstage", "1:64:ready:0x0a01"])
    yield s
    s.stop()


# Where tavro serve publishes the simulator's channels.
HUB = "tcp://%s.11:49580" % NET


@pytest.fixture(scope="module")
def view(simulator):
    """tavro serve of the simulator's 64 headstage channels and six digital ports, with its view."""
    served = Served("serve", simulator.address, "Headstage1/ai1-64", "PanelDigitalIO/port1-6", "--bind", HUB,
                    "--http", NET + ".200:0")
    yield served
    assert served.stop() == 0, "tavro serve ends with status 0 on SIGTERM"


@pytest.fixture
def open_browser():
    """open_browser() starts a headless Chromium of its own (several may run at once)."""
    reason = browser_missing()
    if reason:
        pytest.skip(reason)
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    started = []

    def start(width=1400, height=1000):
        options = Options()
        options.binary_location = CHROMIUM
        profile = tempfile.mkdtemp(prefix="tavro-view-chromium-")
        for flag in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--disable-quic",
                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=%d,%d" % (width, height), "--user-data-dir=" + profile):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without it
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        started.append((driver, profile))
        return driver

    yield start
    for driver, profile in started:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
