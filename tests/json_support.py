"""Shared pieces of the JSON tests: random documents and a type-exact compare."""
import math
import struct

from hypothesis import strategies as st

# Characters of every kind a document may hold: ASCII with the escaped ones
# (quotes, backslash, controls, DEL), Latin-1, the BMP and beyond U+FFFF.
# Surrogates cannot be held in UTF-8 and have tests of their own.
CHARS = st.one_of(
    st.sampled_from(list('"\\/\b\f\n\r\t\x00\x01\x1f\x7f\x80\xe9 ~aZ09{}[]:,') + ["\u2028", "\ufeff", "\U0001f600", "\U0010ffff"]),
    st.characters(blacklist_categories=("Cs",)),
)
TEXT = st.text(alphabet=CHARS, max_size=12)

# Ints of any size: the 64-bit edges, their neighbours past 64 bits, and
# long ones (up to 1,200 digits, under the host's default digit limit).
BIG_INT_EDGES = [2**64, 2**64 + 1, -(2**63) - 1, -(2**64), 10**100, -(10**400), 2**128 - 1, 10**19, -(10**19)]
INTS = st.one_of(
    st.integers(-(2**63), 2**64 - 1),
    st.integers(-1000, 1000),
    st.integers(),
    st.builds(lambda digits, sign: sign * int(digits), st.text("0123456789", min_size=1, max_size=1200),
              st.sampled_from([1, -1])),
    st.sampled_from([0, -1, 2**53, 2**53 + 1, 2**63 - 1, 2**63, -(2**63), 2**64 - 1] + BIG_INT_EDGES),
)

FLOATS = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(min_value=1e15, max_value=1e16),
    st.floats(min_value=-1e-4, max_value=1e-4),
    st.floats(min_value=0.0, max_value=2.2250738585072014e-308),  # subnormals
    st.sampled_from([0.0, -0.0, 1e16, 1e15, 1e-5, 1e-4, 0.1, 5e-324, 1.7976931348623157e308,
                     9999999999999998.0, 123456789.0, float("nan"), float("inf"), float("-inf")]),
)

SCALARS = st.one_of(st.none(), st.booleans(), INTS, FLOATS, TEXT)

DOCUMENTS = st.recursive(
    SCALARS,
    lambda children: st.one_of(
        st.lists(children, max_size=5),
        st.dictionaries(TEXT, children, max_size=5),
    ),
    max_leaves=25,
)


def same(a, b):
    """Equal and of the same types all the way down: True is not 1, 1 is not
    1.0, -0.0 is not 0.0, NaN is NaN, and dict keys are in the same order."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        if math.isnan(a):
            return math.isnan(b)
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


# A quick generator of the same kinds of documents, for volume: hypothesis
# draws a seed, this builds many documents from it.
_POOL = list('"\\/\b\f\n\r\t\x00\x01\x1f\x7f\x80\xe9 ~aZ09{}[]:,') + [
    "\u2028", "\ufeff", "\U0001f600", "\U0010ffff", "日", "ß", "\u0300"]
_EDGE_INTS = [0, -1, 2**53, 2**53 + 1, 2**63 - 1, 2**63, -(2**63), 2**64 - 1] + BIG_INT_EDGES
_EDGE_FLOATS = [0.0, -0.0, 1e16, 1e15, 1e-5, 1e-4, 0.1, 5e-324, 1.7976931348623157e308,
                9999999999999998.0, 2.2250738585072014e-308, float("nan"), float("inf"), float("-inf")]


def random_text(rng):
    out = []
    for _ in range(rng.randrange(0, 10)):
        r = rng.random()
        if r < 0.4:
            out.append(rng.choice(_POOL))
        elif r < 0.8:
            out.append(chr(rng.randrange(32, 127)))
        else:
            cp = rng.randrange(0x80, 0x110000)
            out.append(chr(cp - 0x800 if 0xD800 <= cp <= 0xDFFF else cp))
    return "".join(out)


def random_float(rng):
    r = rng.random()
    if r < 0.3:  # any bit pattern: subnormals, NaNs, infinities, everything
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if r < 0.45:
        return rng.uniform(1e15, 1e16)
    if r < 0.55:
        return rng.uniform(-1e-4, 1e-4)
    if r < 0.65:
        return rng.random() * 2.2250738585072014e-308
    if r < 0.75:
        return rng.choice(_EDGE_FLOATS)
    return rng.choice([1, -1]) * rng.randrange(0, 10**6) * 10.0 ** rng.randrange(-25, 25)


def random_int(rng):
    r = rng.random()
    if r < 0.4:
        return rng.randrange(-(2**63), 2**64)
    if r < 0.7:
        return rng.randrange(-1000, 1000)
    if r < 0.85:
        bound = 10 ** rng.randrange(19, 1200)
        return rng.randrange(-bound, bound)
    return rng.choice(_EDGE_INTS)


def random_document(rng, depth=0):
    r = rng.random()
    if depth < 4 and r < 0.4:
        if rng.random() < 0.5:
            return [random_document(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
        return {random_text(rng): random_document(rng, depth + 1) for _ in range(rng.randrange(0, 6))}
    r = rng.random()
    if r < 0.1:
        return None
    if r < 0.2:
        return rng.random() < 0.5
    if r < 0.45:
        return random_int(rng)
    if r < 0.7:
        return random_float(rng)
    return random_text(rng)
