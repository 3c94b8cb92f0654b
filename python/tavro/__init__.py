"""tavro: Tavro acquisition devices from Python.

Live acquisition into numpy arrays, and the recordings of the `tavro` tool::

    import tavro
    with tavro.open("192.168.1.20") as device:
        with device.acquire("Headstage1/ai1-64") as acquisition:
            block = acquisition.read(25000)      # one second: 25000 rows x 64 channels, int16

    recording = tavro.load("take1.bin")          # recording.data: rows x channels (numpy.memmap)
    tavro.save("mine.bin", block, rate=acquisition.rate, channels=acquisition.channels)
    run = tavro.load_run("take")                 # take.headstage.bin, take.digital.bin, ... on one time line

The acquisition reads in the background into a buffer of `buffer_seconds` (default 10 s), so a
program may pause between reads; `read()` takes what has arrived at once, `read(rows)` waits.

Every failure raises tavro.Error with the component's own text, or one of its kinds:
tavro.Timeout (also a TimeoutError), tavro.DeviceLost (a ConnectionError) and
tavro.InvalidArgument (a ValueError); rows given up by a program that fell behind warn with
tavro.OverrunWarning. `python3 -m tavro plot|info` draws a recording or lists a device's modules.
"""

from ._tavro import (Acquisition, Block, Device, DeviceLost, Error, InvalidArgument, Module, OverrunWarning,
                     StreamStatus, Timeout, __version__, discover, open)
from .recording import Recording, load
from .run import Run, load_run
from .save import save

__all__ = ["Acquisition", "Block", "Device", "DeviceLost", "Error", "InvalidArgument", "Module", "OverrunWarning",
           "Recording", "Run", "StreamStatus", "Timeout", "__version__", "discover", "load", "load_run", "open", "save"]
