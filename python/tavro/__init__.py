"""tavro: Tavro acquisition devices from Python.

Live acquisition into numpy arrays, and the recordings of the `tavro` tool::

    import tavro
    with tavro.open("192.168.1.20") as device:
        with device.acquire("Headstage1/ai1-64") as acquisition:
            block = acquisition.read(25000)      # one second: 25000 rows x 64 channels, int16

    recording = tavro.load("take1.bin")          # recording.data: rows x channels (numpy.memmap)

Every failure raises tavro.Error with the component's own text. `python3 -m tavro plot|info`
draws a recording or lists a device's modules.
"""

from ._tavro import Acquisition, Device, Error, Module, discover, open
from .recording import Recording, load

__all__ = ["Acquisition", "Device", "Error", "Module", "Recording", "discover", "load", "open"]
