"""Time stamps, UUID4, SHA-256 and content ids as the host makes them."""
import datetime
import hashlib
import os
import re
import time
import uuid

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from host_clock import Readings
from quarrin_mcp import _parity

_ISO = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?$")


@pytest.fixture(params=["UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"])
def zone(request, monkeypatch):
    """Sets the process's local zone, as TZ plus time.tzset() in the host."""
    if not os.path.exists(os.path.join("/usr/share/zoneinfo", request.param)):
        pytest.skip("zone data not installed")
    monkeypatch.setenv("TZ", request.param)
    time.tzset()
    yield request.param
    monkeypatch.undo()
    time.tzset()


def _host_iso(micros):
    secs, frac = divmod(micros, 10**6)
    return datetime.datetime.fromtimestamp(secs).replace(microsecond=frac).isoformat()


# From 1902 to 2100: the span a 64-bit time_t and the zone data cover.
_micros = st.integers(-(2**31) * 10**6, 4102444800 * 10**6) | st.integers(-(2**31), 2**31).map(
    lambda s: s * 10**6)


# The zone stays the same for every input, so one fixture run serves them all.
@settings(max_examples=400, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(micros=_micros)
def test_iso_from_epoch_micros_equals_datetime(zone, micros):
    assert _parity.iso_from_epoch_micros(micros) == _host_iso(micros)


@pytest.mark.parametrize(
    "micros, expected",
    [(0, "1970-01-01T00:00:00"), (1, "1970-01-01T00:00:00.000001"), (-1, "1969-12-31T23:59:59.999999"),
     (1797262212123456, "2026-12-14T15:30:12.123456"), (1797262212000000, "2026-12-14T15:30:12")],
)
def test_iso_and_file_stamp_in_utc(monkeypatch, micros, expected):
    monkeypatch.setenv("TZ", "UTC")
    time.tzset()
    try:
        assert _parity.iso_from_epoch_micros(micros) == expected
        stamp = _parity.file_stamp_from_epoch_micros(micros)
        digits = expected.replace("-", "").replace(":", "")
        assert stamp == (digits if "." in digits else digits + ".000000")
        assert re.fullmatch(r"[0-9T.]+", stamp)
    finally:
        monkeypatch.undo()
        time.tzset()


def test_iso_from_epoch_micros_refuses_years_past_9999():
    with pytest.raises(ValueError, match="^year 10000 is out of range$"):
        _parity.iso_from_epoch_micros(253402300800 * 10**6 + 86400 * 10**6)


def test_clocks_read_the_hosts_clocks():
    # A local time between the host's readings, as its datetime reads it
    # (host_clock: the same verdict at midnight or when clocks go back).
    with Readings() as clock:
        now = _parity.now_iso()
    assert _ISO.match(now)
    assert clock.holds(now), (now, clock.shown())

    t0 = time.time_ns() // 1000
    micros = _parity.epoch_micros_now()
    t1 = time.time_ns() // 1000
    assert t0 <= micros <= t1

    t0 = time.time()
    wall = _parity.unix_time()
    t1 = time.time()
    assert t0 <= wall <= t1

    m0 = time.monotonic()
    mono = _parity.monotonic_seconds()
    m1 = time.perf_counter()
    assert m0 <= mono <= m1


def test_uuid4_form_and_bits():
    seen = set()
    for _ in range(2000):
        text = _parity.uuid4()
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", text)
        parsed = uuid.UUID(text)
        assert parsed.version == 4 and parsed.variant == uuid.RFC_4122 and str(parsed) == text
        seen.add(text)
    assert len(seen) == 2000
    # Over many draws every free bit takes both values.
    ints = [uuid.UUID(t).int for t in seen]
    fixed = (0xF << 76) | (0x3 << 62)
    assert all(any((n >> b) & 1 for n in ints) for b in range(128) if not (fixed >> b) & 1)


@pytest.mark.parametrize(
    "data, digest",
    [
        (b"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
        (b"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
        (b"a" * 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
    ],
)
def test_sha256_known_answers(data, digest):
    assert _parity.sha256_hex(data) == digest
    h = _parity.Sha256()
    for i in range(0, len(data), 4099):
        h.update(data[i:i + 4099])
    assert h.hex_digest() == digest


@settings(max_examples=300)
@given(st.lists(st.binary(max_size=200), max_size=6))
def test_sha256_equals_hashlib(chunks):
    data = b"".join(chunks)
    assert _parity.sha256_hex(data) == hashlib.sha256(data).hexdigest()
    h = _parity.Sha256()
    for c in chunks:
        h.update(c)
    assert h.digest() == hashlib.sha256(data).digest()


def test_sha256_object_is_spent_after_the_digest():
    h = _parity.Sha256()
    h.update(b"x")
    h.hex_digest()
    with pytest.raises(ValueError):
        h.update(b"y")
    with pytest.raises(ValueError):
        h.digest()
    with pytest.raises(TypeError, match="^data must be bytes, not str$"):
        _parity.Sha256().update("x")


@pytest.mark.parametrize(
    "text, same_as",
    [("  a \t b\n", "a b"), ("a\u3000b\u2028c\x1cd", "a b c d"), ("", ""), (" \n\t", ""), ("é  ü", "é ü"),
     ("a\u200bb", "a\u200bb")],  # U+200B is not whitespace to str.split
)
def test_hash_id_examples(text, same_as):
    assert _parity.hash_id(text) == hashlib.sha256(same_as.encode()).hexdigest()


@settings(max_examples=500)
@given(st.text(alphabet=st.sampled_from(" \t\n\r\x0b\x0c\x1c\x1f\x85\xa0\u1680\u2000\u200a\u200b"
                                         "\u2028\u2029\u202f\u205f\u3000\u180eab\xe9\U0001f600")))
def test_hash_id_equals_split_join(text):
    normal = " ".join(text.split())
    assert _parity.collapse_whitespace(text) == normal
    assert _parity.hash_id(text) == hashlib.sha256(normal.encode()).hexdigest()


def test_whitespace_set_is_str_isspace_over_every_code_point():
    chars = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    text = "a".join(chars)
    assert _parity.collapse_whitespace(text) == " ".join(text.split())
