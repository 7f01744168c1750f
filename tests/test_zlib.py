"""zlib streams equal the host's zlib module, byte for byte."""
import os
import zlib

import pytest
from hypothesis import given, settings, strategies as st

from quarrin_mcp import _parity

_data = st.binary(max_size=3000) | st.lists(st.sampled_from([b"a", b"ab", b"{\"k\": 1}", b"\x00"]),
                                             max_size=500).map(b"".join)


@settings(max_examples=300)
@given(_data, st.integers(-1, 9))
def test_compress_equals_host_and_round_trips(data, level):
    packed = _parity.zlib_compress(data, level)
    assert packed == zlib.compress(data, level)
    assert _parity.zlib_decompress(packed) == data


def test_default_level_and_large_outputs():
    text = b"".join(b"line %d of a repetitive file\n" % (i % 97) for i in range(300000))
    packed = zlib.compress(text)
    assert _parity.zlib_compress(text) == packed
    assert len(packed) * 50 < len(text)  # output far beyond the first buffer
    assert _parity.zlib_decompress(packed) == text
    noise = os.urandom(2 * 1024 * 1024)
    assert _parity.zlib_compress(noise) == zlib.compress(noise)
    assert _parity.zlib_decompress(zlib.compress(noise, 0)) == noise


@pytest.mark.parametrize(
    "data",
    [
        b"",
        b"abc",
        zlib.compress(b"hello world")[:-3],
        zlib.compress(b"hello world")[:2],
        b"\x78\x9c\xff\xff\xff",
        zlib.compress(b"hello")[:-1] + b"\x00",  # wrong checksum
        b"\x78\x9c" + bytes(8),
    ],
)
def test_decompress_errors_carry_the_host_text(data):
    with pytest.raises(zlib.error) as host:
        zlib.decompress(data)
    with pytest.raises(ValueError) as ours:
        _parity.zlib_decompress(data)
    assert str(ours.value) == str(host.value)


def test_bytes_after_the_stream_are_ignored_as_the_host_does():
    data = zlib.compress(b"payload") + b"trailing garbage"
    assert _parity.zlib_decompress(data) == zlib.decompress(data) == b"payload"


@pytest.mark.parametrize("level", [-2, 10, 2**40])
def test_bad_compression_level(level):
    with pytest.raises(ValueError, match="^Bad compression level$"):
        _parity.zlib_compress(b"x", level)
