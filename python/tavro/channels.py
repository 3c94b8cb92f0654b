"""Channel names in recordings: choosing columns by name as the tool's command line names them,
and the kind and identifier of each channel a file written from Python holds."""

from __future__ import annotations

import re
from typing import Iterable, Optional, Sequence

from ._tavro import InvalidArgument

# The sidecar's kinds, by the module that carries the channel.
KIND_OF_MODULE = {"PanelAnalogInput": "panel-analog-input", "PanelDigitalIO": "panel-digital-io"}
# A 64-channel headstage's input n lies at this position of its slot's identifiers (from 320 on):
# inputs 1 to 32 on the even positions, 33 on the last, 34 to 64 on the odd ones.
_HEADSTAGE64_POSITIONS = [2 * k for k in range(32)] + [63] + [2 * k + 1 for k in range(31)]
_NAME = re.compile(r"(Headstage([1-9]|10)/ai|PanelAnalogInput/ai|PanelDigitalIO/port)([1-9][0-9]*)")


def select(selection: Iterable[str], names: Sequence[str]) -> list[int]:
    """Column indices of the channels chosen, in the order given. An item is a channel name
    ("Headstage1/ai5"), a module ("Headstage1": all of its channels in `names`), or a module
    with a list of inputs or ports in the tool's syntax ("Headstage1/ai1-4,ai9",
    "PanelDigitalIO/port1-3"). A name that is not among `names` raises tavro.InvalidArgument."""
    columns = {name: i for i, name in enumerate(names)}
    chosen = []
    for item in selection:
        if not isinstance(item, str):
            raise InvalidArgument("channels are chosen by name, not by %r" % (item,))
        for name in _expand(item, names):
            if name not in columns:
                raise InvalidArgument("the recording has no channel %s (it has %s)" % (name, _summary(names)))
            chosen.append(columns[name])
    return chosen


def described(name: str) -> tuple[str, Optional[int], int]:
    """(kind, identifier or None, front-panel input or 0) of a channel name as recordings write
    it. The identifier of a headstage input depends on the headstage's kind: inputs 1 to 64 are
    taken as a 64-channel headstage's, higher ones as a microcontroller headstage's; None when
    the name is not one a recording holds."""
    match = _NAME.fullmatch(name)
    if not match:
        return "", None, 0
    number = int(match.group(3))
    if match.group(2):
        slot = int(match.group(2)) - 1
        if number <= 64:
            return "headstage", slot * 640 + 320 + _HEADSTAGE64_POSITIONS[number - 1], 0
        return "headstage", (slot * 640 + number - 1) if number <= 640 else None, 0
    if name.startswith("PanelAnalogInput/"):
        return KIND_OF_MODULE["PanelAnalogInput"], 6400 if number <= 32 else None, number
    return KIND_OF_MODULE["PanelDigitalIO"], 6431 + number if number <= 6 else None, 0


def _expand(item: str, names: Sequence[str]) -> list[str]:
    module, _, inputs = item.partition("/")
    if not inputs:
        members = [n for n in names if n.split("/")[0] == module]
        return members or [item]
    expanded = []
    for part in inputs.split(","):
        match = re.fullmatch(r"([a-z]+)(\d+)(?:-(?:[a-z]+)?(\d+))?", part)
        if not match:
            expanded.append(module + "/" + part)
            continue
        prefix, low, high = match.group(1), int(match.group(2)), int(match.group(3) or match.group(2))
        if high < low:
            raise InvalidArgument("%s: the range %s runs backwards" % (item, part))
        expanded.extend("%s/%s%d" % (module, prefix, k) for k in range(low, high + 1))
    return expanded


def _summary(names: Sequence[str]) -> str:
    return ", ".join(names) if len(names) <= 4 else "%s ... %s" % (", ".join(names[:3]), names[-1])
