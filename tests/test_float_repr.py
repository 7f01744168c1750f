"""The engine's float repr against the host's repr()."""
import random
import struct
import sys
from array import array

import pytest

from quarrin_mcp import _parity


def first_difference(values, ours):
    for x, text in zip(values, ours):
        if text != repr(x):
            return f"{x!r} ({struct.pack('<d', x).hex()}) written as {text!r}"
    return None


def check(values):
    data = array("d", values)
    if sys.byteorder != "little":
        data.byteswap()
    ours = _parity.float_reprs(data.tobytes()).split("\n")
    assert len(ours) == len(values)
    assert ours == [repr(x) for x in values], first_difference(values, ours)


def test_a_million_random_bit_patterns():
    rng = random.Random(20240611)
    values = array("d")
    values.frombytes(rng.randbytes(8 * 700_000))
    check(list(values))


def test_decimal_looking_values():
    # Values written with few digits at every magnitude: where the shortest
    # digits and the exponent form's thresholds matter most.
    rng = random.Random(7)
    values = []
    for _ in range(300_000):
        digits = rng.randrange(1, 10 ** rng.randrange(1, 18))
        values.append(rng.choice((1, -1)) * float(f"{digits}e{rng.randrange(-340, 310)}"))
    check(values)


EDGES = [
    0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 1 / 3, 2 / 3, 0.5, 100.0, 1e15, 1e16, 1e17, 9999999999999998.0,
    999999999999999.9, 1234567890123456.8, 0.0001, 0.00001, 0.00012345, 1e-5, 1.5e-5, 1e22, 1e23,
    5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
    9007199254740993.0, 123456789012345678.0, 4.35, 0.1 + 0.2, 1.0000000000000002, 1e300 * 10,
    float("nan"), float("inf"), float("-inf"), -1e-7, 1e21, 1.5e300, 12345.678,
]


@pytest.mark.parametrize("x", EDGES)
def test_edges(x):
    assert _parity.float_repr(x) == repr(x)


def test_edges_in_bulk_and_every_neighbour():
    # The doubles right next to each edge, where rounding of the digits is
    # decided by the last bit.
    values = []
    for x in EDGES:
        bits = struct.unpack("<q", struct.pack("<d", x))[0]
        for delta in range(-3, 4):
            b = bits + delta
            if -(2**63) <= b < 2**63:
                values.append(struct.unpack("<d", struct.pack("<q", b))[0])
    check(values)
