"""The core's number semantics equal the host's: round(), int(), slices,
floor division and modulo, and stable sorting."""
import math
import struct

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from quarrin_mcp import _parity

INT64 = st.integers(-(2**63), 2**63 - 1)


def same_float(a, b):
    """Equal to the last bit, sign of zero included (NaN equals NaN)."""
    return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))


def host_outcome(fn, *args):
    """The result, or for an error its message (OverflowError, which the
    engine raises as ValueError, compares by message)."""
    try:
        return ("ok", fn(*args))
    except (ValueError, OverflowError, ZeroDivisionError) as e:
        return (type(e).__name__.replace("OverflowError", "ValueError"), str(e))


def assert_same_outcome(ours, host):
    if ours[0] == "ok" and host[0] == "ok" and isinstance(host[1], float):
        assert same_float(ours[1], host[1]), (ours, host)
    else:
        assert ours == host


# Every double is equally likely by bit pattern, plus values written with few
# decimals, which sit on or next to the ties round() must break.
any_double = st.integers(0, 2**64 - 1).map(lambda b: struct.unpack("<d", struct.pack("<Q", b))[0])
decimal_double = st.builds(lambda k, e: float(f"{k}e{e}"), st.integers(-(10**17), 10**17), st.integers(-30, 25))
doubles = st.one_of(any_double, decimal_double, st.floats())


@settings(max_examples=3000)
@given(doubles, st.one_of(st.integers(-25, 25), st.integers(-330, 330)))
@example(0.125, 2)
@example(2.675, 2)
@example(-0.001, 2)
@example(5e-324, 323)
@example(1e308, -308)
@example(1.7976931348623157e308, -308)
@example(1e300, 300)
def test_round_with_digits_matches_host(x, ndigits):
    assert_same_outcome(host_outcome(_parity.round, x, ndigits), host_outcome(round, x, ndigits))


@pytest.mark.parametrize(
    "x, ndigits, expected",
    [
        (0.125, 2, 0.12),  # exact tie: to even
        (0.375, 2, 0.38),
        (2.675, 2, 2.67),  # 2.67499999... in binary
        (2.5, 0, 2.0),
        (-2.5, 0, -2.0),
        (3.5, 0, 4.0),
        (15.0, -1, 20.0),
        (25.0, -1, 20.0),
        (-25.0, -1, -20.0),
        (-4.0, -1, -0.0),  # sign of zero kept
        (-0.4, 0, -0.0),
        (12345.678, -2, 12300.0),
        (5e22, -23, 0.0),
        (1.5, 400, 1.5),
        (-1.5, -400, -0.0),
    ],
)
def test_round_with_digits_table(x, ndigits, expected):
    assert same_float(round(x, ndigits), expected)
    assert same_float(_parity.round(x, ndigits), expected)


@pytest.mark.parametrize("x", [math.inf, -math.inf, math.nan])
def test_round_with_digits_keeps_non_finite(x):
    assert same_float(_parity.round(x, 2), round(x, 2))


def test_round_overflow_is_refused():
    with pytest.raises(ValueError, match="^rounded value too large to represent$"):
        _parity.round(1.7976931348623157e308, -308)


@settings(max_examples=3000)
@given(doubles, st.one_of(st.integers(0, 20), st.integers(0, 323)))
@example(0.0625, 3)  # exact tie: to even, "0.062"
@example(0.0635, 3)
@example(2.675, 2)
@example(-0.0001, 3)  # "-0.000"
@example(-math.nan, 3)  # "nan", the sign dropped
@example(-math.inf, 3)
@example(1.7976931348623157e308, 3)
@example(5e-324, 323)
def test_format_fixed_matches_host(x, ndigits):
    assert _parity.format_fixed(x, ndigits) == format(x, f".{ndigits}f")


@settings(max_examples=1000)
@given(st.one_of(st.floats(-9.2e18, 9.2e18), st.integers(-10**6, 10**6).map(lambda k: k + 0.5)))
def test_round_and_int_of_float_match_host(x):
    assert _parity.round(x) == round(x)
    assert _parity.trunc_to_int(x) == int(x)


@pytest.mark.parametrize(
    "x, message",
    [
        (math.nan, "cannot convert float NaN to integer"),
        (math.inf, "cannot convert float infinity to integer"),
        (-math.inf, "cannot convert float infinity to integer"),
        (1e19, "float too large to convert to a 64-bit integer"),
    ],
)
def test_round_and_int_refuse_what_has_no_int64(x, message):
    for fn in (_parity.round, _parity.trunc_to_int):
        with pytest.raises(ValueError) as info:
            fn(x)
        assert str(info.value) == message


slice_bound = st.one_of(st.none(), st.integers(-12, 12), INT64)
slice_step = st.one_of(st.none(), st.integers(-4, 4).filter(bool), st.sampled_from([-(2**63), 2**63 - 1]))


@settings(max_examples=1000)
@given(st.integers(0, 10), slice_bound, slice_bound, slice_step)
@example(0, None, None, -1)
@example(5, -(2**63), 2**63 - 1, -(2**63))
def test_slice_indices_and_lists(n, start, stop, step):
    s = slice(start, stop, step)
    start_i, stop_i, step_i = s.indices(n)
    # The one place the engine differs: like the host's sequences (not
    # slice.indices), it keeps -step representable.
    step_i = max(step_i, -(2**63 - 1))
    expected_len = len(range(start_i, stop_i, step_i))
    assert _parity.slice_indices(n, start, stop, step) == (start_i, stop_i, step_i, expected_len)
    items = list(range(100, 100 + n))
    assert _parity.slice_list(items, start, stop, step) == items[start:stop:step]


def test_slice_refuses_zero_step():
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        _parity.slice_indices(3, None, None, 0)


@pytest.mark.parametrize("n, index", [(3, 0), (3, 2), (3, -1), (3, -3), (3, 3), (3, -4), (0, 0)])
def test_normalize_index(n, index):
    items = list(range(n))
    try:
        expected = items[index]
    except IndexError as e:
        with pytest.raises(IndexError, match=f"^{e}$"):
            _parity.normalize_index(n, index)
    else:
        assert _parity.normalize_index(n, index) == expected


def in_int64(value):
    return all(-(2**63) <= v < 2**63 for v in (value if isinstance(value, tuple) else (value,)))


@settings(max_examples=1000)
@given(INT64, st.one_of(INT64, st.integers(-5, 5)))
@example(-(2**63), -1)
@example(-7, 2)
@example(7, -2)
@example(-(2**63), 1)
@example(5, 0)
def test_int_floor_division_and_modulo(a, b):
    for ours, host in [(_parity.floor_div, lambda a, b: a // b), (_parity.mod, lambda a, b: a % b),
                       (_parity.divmod, divmod)]:
        expected = host_outcome(host, a, b)
        if expected[0] == "ok" and not in_int64(expected[1]):
            expected = ("ValueError", "integer overflow")  # only INT64_MIN // -1
        assert host_outcome(ours, a, b) == expected


def test_int_floor_division_overflow_is_refused():
    with pytest.raises(ValueError, match="^integer overflow$"):
        _parity.floor_div(-(2**63), -1)
    assert _parity.mod(-(2**63), -1) == 0


float_operand = st.one_of(st.floats(), st.sampled_from([0.0, -0.0, 1.0, -1.0, 3.0, -3.0, 0.1, 1e300, 5e-324]))


@settings(max_examples=2000)
@given(float_operand, float_operand)
@example(-1.0, 3.0)
@example(1.0, -3.0)
@example(-0.0, 3.0)
@example(0.0, -3.0)
@example(6.0, 3.0)
@example(-6.0, 3.0)
def test_float_floor_division_and_modulo(a, b):
    for ours, host in [(_parity.floor_div, lambda a, b: a // b), (_parity.mod, lambda a, b: a % b)]:
        assert_same_outcome(host_outcome(ours, a, b), host_outcome(host, a, b))
    got, want = host_outcome(_parity.divmod, a, b), host_outcome(divmod, a, b)
    if want[0] == "ok":
        assert got[0] == "ok" and all(same_float(x, y) for x, y in zip(got[1], want[1])), (got, want)
    else:
        assert got == want


@given(st.lists(st.sampled_from([0.0, 1.0, 2.0, -1.5, 1e9]), max_size=40), st.booleans())
def test_sort_by_key_is_stable_both_ways(keys, reverse):
    expected = sorted(range(len(keys)), key=keys.__getitem__, reverse=reverse)
    assert _parity.sorted_indices(keys, reverse) == expected


def test_reverse_sort_keeps_ties_in_original_order():
    # Not the reverse of the ascending order: ties stay first-come.
    keys = [1.0, 2.0, 1.0, 2.0]
    assert _parity.sorted_indices(keys, True) == [1, 3, 0, 2]
    assert sorted(range(4), key=keys.__getitem__, reverse=True) == [1, 3, 0, 2]
