"""tavro: Tavro acquisition devices from Python.

Live acquisition into numpy arrays, and the recordings of the `tavro` tool::

    import tavro
    with tavro.open("192.168.1.20") as device:
        with device.acquire("Headstage1/ai1-64") as acquisition:
            block = acquisition.read(25000)      # one second: 25000 rows x 64 channels, int16

    recording = tavro.load("take1.bin")          # recording.data: rows x channels (numpy.memmap)
    tavro.save("mine.bin", block, rate=acquisition.rate, channels=acquisition.channels)
    run = tavro.load_run("take")                 # take.headstage.bin, take.digital.bin, ... on one time line

Every failure raises tavro.Error with the component's own text. `python3 -m tavro plot|info`
draws a recording or lists a device's modules.
"""

from ._tavro import Acquisition, Device, Error, Module, __version__, discover, open
from .recording import Recording, load
from .run import Run, load_run
from .save import save

__all__ = ["Acquisition", "Device", "Error", "Module", "Recording", "Run", "__version__", "discover", "load",
           "load_run", "open", "save"]
