"""The simulator's sample values (tools/sim/sample_function.h), vectorised over rows and columns.

Headstage and digital streams: sample n of stream s is s * 2749 + n * 31 (mod 65536), n counting
from the stream's start. The front-panel analog stream, in input order: input j of frame f is
f * 32 + j (mod 65536)."""

import numpy

PANEL_STREAM = 6400


def stream_samples(stream_ids, first_row, rows, dtype=numpy.int16):
    """rows x len(stream_ids) of one-column streams, from stream index first_row on."""
    n = numpy.arange(first_row, first_row + rows, dtype=numpy.uint32)[:, None]
    s = numpy.asarray(stream_ids, dtype=numpy.uint32)[None, :]
    return (s * 2749 + n * 31).astype(numpy.uint16).view(dtype)


def panel_samples(first_frame, frames, inputs=range(32)):
    """frames x len(inputs) of the front-panel block in input order (inputs counted from 0)."""
    f = numpy.arange(first_frame, first_frame + frames, dtype=numpy.uint32)[:, None]
    j = numpy.asarray(list(inputs), dtype=numpy.uint32)[None, :]
    return (f * 32 + j).astype(numpy.uint16).view(numpy.int16)


def zero_filled(block, stream_ids, filled, first_row=0):
    """`block` with every (stream, first_row, rows) range of `filled` set to 0."""
    block = block.copy()
    columns = numpy.asarray(stream_ids)
    for stream, begin, count in filled:
        block[max(0, begin - first_row):max(0, begin + count - first_row), columns == stream] = 0
    return block
