"""The live view's page in headless Chromium, served by tavro serve --http from a simulated
device: its frame rate and figures, the traces it draws where the simulator's sawtooth says they
belong, two viewers at once while a recording through the hub loses nothing, and a page of another
site refused the live socket."""

import http.server
import io
import json
import math
import os
import pathlib
import subprocess
import threading
import time

import pytest

from conftest import HUB, NET
from support import TOOL, run_tool

HEADSTAGE = ["Headstage1/ai%d" % k for k in range(1, 65)]
PORTS = ["PanelDigitalIO/port%d" % k for k in range(1, 7)]
TRACE_COLOUR = (127, 209, 174)  # the page's headstage traces


def view_figures(browser):
    return browser.execute_script("return window.tavroView")


def wait_for(browser, condition, seconds=10):
    """Waits until the JavaScript expression `condition` about `v` (window.tavroView) holds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if browser.execute_script("const v = window.tavroView; return !!(v && (%s));" % condition):
            return view_figures(browser)
        time.sleep(0.05)
    raise AssertionError("the page never had %s: %r" % (condition, view_figures(browser)))


def frame_rate(browsers, seconds):
    """Frames drawn per second by each page over `seconds`, and each page's figures at the end."""
    before = [(time.monotonic(), view_figures(b)["frames"]) for b in browsers]
    time.sleep(seconds)
    after = [(time.monotonic(), view_figures(b)) for b in browsers]
    return [(a[1]["frames"] - b[1]) / (a[0] - b[0]) for a, b in zip(after, before)], [a[1] for a in after]


def keep_screenshot(browser, name):
    """The picture, also kept where TAVRO_VIEW_SCREENSHOTS names (docs take theirs from there)."""
    png = browser.get_screenshot_as_png()
    directory = os.environ.get("TAVRO_VIEW_SCREENSHOTS")
    if directory:
        pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
        (pathlib.Path(directory) / name).write_bytes(png)
    return png


def test_draws_64_channels_at_the_frame_rate_with_their_names_and_no_loss(view, simulator, open_browser):
    browser = open_browser()
    browser.get(view.url)
    wait_for(browser, "v.generation >= 2 && v.frames > 10")
    [rate], [figures] = frame_rate([browser], 5)
    assert rate >= 25, "frames drawn per second over 5 s: %.1f" % rate
    assert figures["fps"] >= 25, "the page's own figure"
    assert figures["channels"] == HEADSTAGE
    assert figures["lost"] == 0 and figures["overrun"] == 0
    assert (figures["host"], figures["hub"], figures["serial"]) == (simulator.address, HUB, "1234")
    corner = browser.find_element("id", "figures").text
    assert "fps" in corner and "lost 0" in corner
    keep_screenshot(browser, "view-64.png")

    browser.find_element("id", "next").click()
    figures = wait_for(browser, "v.page === 1 && v.frames > 0")
    assert figures["channels"] == PORTS, "the second page: the rest of the served channels"


def lit(pixel):
    return all(abs(a - b) <= 8 for a, b in zip(pixel, TRACE_COLOUR))


def sawtooth(stream, n):
    """The simulator's sample n of a headstage stream (tools/sim/sample_function.h), as int16."""
    value = (stream * 2749 + n * 31) & 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


def test_every_lane_holds_its_trace_and_a_sawtooth_is_drawn_where_it_belongs(view, open_browser):
    from PIL import Image

    browser = open_browser()
    browser.get(view.url)
    wait_for(browser, "v.generation >= 2 && v.frames > 5")
    browser.find_element("css selector", "#window option[value='0.1']").click()
    wait_for(browser, "v.window === 0.1 && v.frames > 0")
    time.sleep(0.5)  # the whole window drawn
    browser.find_element("id", "pause").click()
    wait_for(browser, "v.paused")
    time.sleep(0.3)  # the last frames drawn
    figures = view_figures(browser)
    image = Image.open(io.BytesIO(keep_screenshot(browser, "view-64-paused.png"))).convert("RGB")
    pixels = image.load()

    rect, canvas = figures["traceRect"], figures["canvas"]
    sx, sy = rect["width"] / canvas["width"], rect["height"] / canvas["height"]

    def at(x, y):  # canvas pixel to screenshot pixel
        return pixels[int(rect["left"] + (x + 0.5) * sx), int(rect["top"] + (y + 0.5) * sy)]

    width = figures["columns"]
    lanes = figures["laneGeometry"]
    assert len(lanes) == 64
    for index, lane in enumerate(lanes):
        columns_lit = sum(any(lit(at(x, y)) for y in range(lane["top"], lane["top"] + lane["height"]))
                          for x in range(0, width, 4))
        assert columns_lit >= 0.95 * len(range(0, width, 4)), "lane %d holds its trace" % index

    head = figures["heads"][0]
    row_zero = figures["rowZero"][0]
    for index in (0, 41):
        stream = figures["sources"][0]["streams"][index]
        top, height = lanes[index]["top"], lanes[index]["height"]
        inner = height - 2

        def y_of(v):
            return max(top, min(top + height - 1, math.floor(top + 1 + inner / 2 - v / 32768 * (inner / 2) + 0.5)))

        wrong, previous = [], None
        for x in range(width):
            c = head["head"] - (width - 1) + x
            first, end = math.floor(c * head["span"]), math.floor((c + 1) * head["span"])
            values = [sawtooth(stream, row_zero + r) for r in range(first, max(end, first + 1))]
            high, low = y_of(max(values)), y_of(min(values))
            drawn = [y for y in range(top, top + height) if lit(at(x, y))]
            # The column runs from its maximum to its minimum, stretched to meet the column before.
            reach = (min(high, previous[0]), max(low, previous[1])) if previous else (high, low)
            covers = drawn and min(drawn) <= high + 2 and max(drawn) >= low - 2
            if not covers or min(drawn) < reach[0] - 2 or max(drawn) > reach[1] + 2:
                wrong.append(x)
            previous = (high, low)
        assert len(wrong) <= width // 100, "lane %d: columns off the sawtooth: %s" % (index, wrong[:20])


def test_two_viewers_at_once_while_a_recording_through_the_hub_loses_nothing(view, open_browser, tmp_path):
    browsers = [open_browser(), open_browser()]
    for b in browsers:
        b.get(view.url)
    for b in browsers:
        wait_for(b, "v.generation >= 2 && v.frames > 10 && v.viewers === 2")
    take = tmp_path / "take"
    recording = subprocess.Popen([TOOL, "record", HUB, "Headstage1/ai1-64", "PanelDigitalIO/port1-6", "--seconds", "3",
                                  "--out", str(take), "--quiet"])
    rates, figures = frame_rate(browsers, 3)
    for rate, f in zip(rates, figures):
        assert rate >= 25, "frames drawn per second by each of %s" % rates
        assert f["channels"] == HEADSTAGE and f["lost"] == 0 and f["overrun"] == 0
    assert recording.wait(30) == 0
    for kind in ("headstage", "digital"):
        data = "%s.%s.bin" % (take, kind)
        verify = run_tool("verify", data)
        assert verify.returncode == 0, verify.stdout + verify.stderr
        sidecar = json.loads(pathlib.Path(data + ".json").read_text())
        assert sidecar["samples_written"] == 3 * 25000 and sidecar["datagrams_lost"] == 0
        assert all(s["filled"] == [] for s in sidecar["streams"]), "no row missed, by the device or the recording"


class EvilPage(http.server.BaseHTTPRequestHandler):
    """A page of another site that tries to open the view's live socket from the browser."""

    live = None

    def do_GET(self):
        body = ("<!DOCTYPE html><title>waiting</title><script>"
                "const s = new WebSocket('%s');"
                "s.onopen = () => { document.title = 'opened'; };"
                "s.onerror = () => { document.title = 'refused'; };"
                "</script>" % self.live).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def test_a_page_of_another_site_cannot_open_the_live_socket(view, open_browser):
    EvilPage.live = view.url.replace("http://", "ws://") + "live"
    evil = http.server.ThreadingHTTPServer((NET + ".201", 0), EvilPage)
    threading.Thread(target=evil.serve_forever, daemon=True).start()
    try:
        browser = open_browser()
        browser.get("http://%s:%d/" % evil.server_address)
        deadline = time.monotonic() + 10
        while browser.title == "waiting" and time.monotonic() < deadline:
            time.sleep(0.05)
        assert browser.title == "refused"
        browser.get(view.url)
        assert wait_for(browser, "v.connected && v.frames > 0")["channels"] == HEADSTAGE, "its own page opens it"
    finally:
        evil.shutdown()
        evil.server_close()


@pytest.mark.parametrize("command, arguments, text", [
    ("view", ["--http", "0.0.0.0:0"], "--open"),
    ("serve", ["--http", "0.0.0.0:0"], "--open"),
    ("serve", ["--http", "0.0.0.0:0", "--keys", "/nonexistent"], "--open"),  # keys do not cover browsers
    ("view", ["--http", "127.0.0.1"], "ADDR:PORT"),
])
def test_refuses_an_address_for_everyone_without_open(simulator, command, arguments, text):
    result = run_tool(command, simulator.address, "Headstage1/ai1", *arguments)
    assert result.returncode == 2 and text in result.stderr, result.stderr
