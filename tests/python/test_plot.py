"""python3 -m tavro plot: the PNG's pixels show each trace on its channel's line, filled ranges
shaded on their own stream's traces only."""

import os
import subprocess
import sys

import matplotlib.image
import numpy
import pytest

import tavro
import tavro.plot
from support import write_recording

CONSTANT = 1234


@pytest.fixture
def recording(tmp_path):
    """Two seconds at 20 kHz (drawn as an envelope): a sine, a constant, and a sine whose second
    quarter was filled."""
    t = numpy.arange(40000) / 20000
    samples = numpy.column_stack((1000 * numpy.sin(2 * numpy.pi * 5 * t), numpy.full(40000, CONSTANT),
                                  500 * numpy.sin(2 * numpy.pi * 3 * t)))
    samples[10000:20000, 2] = 0
    channels = [{"name": "Headstage1/ai%d" % (k + 1), "id": 320 + 2 * k, "stream": 320 + 2 * k} for k in range(3)]
    return write_recording(tmp_path, samples, channels=channels, filled=[(324, 10000, 10000)], kind="headstage",
                           timestamp_ticks_per_sample=1, sample_rate={"numerator": 20000, "denominator": 1, "hz": 20000.0})


def run_plot(*arguments):
    return subprocess.run([sys.executable, "-m", "tavro", "plot", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ))


def test_the_picture_shows_each_trace_on_its_line_and_the_filled_range_shaded(recording, tmp_path):
    out = tmp_path / "traces.png"
    result = run_plot(recording, "--out", out, "--channels", "Headstage1/ai1-3")
    assert result.returncode == 0, result.stderr
    pixels = matplotlib.image.imread(out)[:, :, :3]
    # The same figure in this process tells where seconds and channel lines fall in pixels.
    figure = tavro.plot.plot_recording(tavro.load(recording), ["Headstage1/ai1-3"])
    figure.canvas.draw()
    axes = figure.axes[0]
    assert [label.get_text() for label in axes.get_yticklabels()] == \
        ["Headstage1/ai3", "Headstage1/ai2", "Headstage1/ai1"]

    def pixel(seconds, line):
        x, y = axes.transData.transform((seconds, line))
        return pixels[int(round(pixels.shape[0] - y)), int(round(x))]

    def dark(p):
        return bool(numpy.all(p < 0.5))

    def white(p):
        return bool(numpy.all(p > 0.95))

    shade = numpy.array(matplotlib.colors.to_rgb(tavro.plot.FILLED_COLOUR))
    # ai2, the constant channel, runs exactly along its line (line 1 of 0 to 2, from the bottom).
    assert all(dark(pixel(s, 1)) for s in numpy.linspace(0.05, 1.95, 40))
    assert all(white(pixel(s, 1.3)) and white(pixel(s, 0.7)) for s in numpy.linspace(0.05, 1.95, 40))
    # ai3's filled second quarter is shaded in its band, and nowhere else.
    assert numpy.allclose(pixel(0.75, 0.35), shade, atol=0.02)
    assert white(pixel(0.25, 0.35)) and white(pixel(1.5, 0.35))
    assert white(pixel(0.75, 1.35)) and white(pixel(0.75, 2.35))


def test_a_time_range_and_a_channel_order_are_drawn_as_asked(recording):
    figure = tavro.plot.plot_recording(tavro.load(recording), ["Headstage1/ai3", "Headstage1/ai1"], (0.5, 0.55))
    axes = figure.axes[0]
    assert axes.get_xlim() == (0.5, 0.55)
    trace = axes.get_lines()[1].get_xydata()  # ai1, every sample of the window
    assert len(trace) == 1000 and trace[0, 0] == 0.5
    assert [label.get_text() for label in axes.get_yticklabels()] == ["Headstage1/ai1", "Headstage1/ai3"]


@pytest.mark.parametrize("arguments, message", [
    (["--channels", "Headstage1/ai9"], "the recording has no channel Headstage1/ai9"),
    (["--seconds", "3:4"], "no samples between 3.0 and 4.0 s"),
    (["--seconds", "1:0.5"], "the end must lie after the start"),
    (["--seconds", "one"], "--seconds takes A:B"),
])
def test_a_channel_or_time_range_the_recording_lacks_fails_with_status_1(recording, tmp_path, arguments, message):
    result = run_plot(recording, "--out", tmp_path / "x.png", *arguments)
    assert result.returncode == 1 and message in result.stderr
    assert not (tmp_path / "x.png").exists()
