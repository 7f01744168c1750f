"""The engine's JSON writer and reader, held against the host's json module."""
import json
import math
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from json_support import DOCUMENTS, random_document, same
from quarrin_mcp import _parity

FORMS = {
    "indented": dict(indent=2),
    "line": dict(),
    "canonical": dict(sort_keys=True),
    "canonical_compact": dict(sort_keys=True, separators=(",", ":")),
}


# --- writer and reader against the host, on random documents ---------------

def check_document(doc):
    for form, kwargs in FORMS.items():
        text = json.dumps(doc, **kwargs)
        assert _parity.dumps(doc, form) == text, form
        assert same(_parity.loads(text), json.loads(text)), form
    raw = json.dumps(doc, ensure_ascii=False, indent=1)
    assert _parity.dumps_with(doc, ensure_ascii=False, indent=1) == raw
    assert same(_parity.loads(raw), json.loads(raw))
    assert same(_parity.roundtrip(doc), doc)


# Documents drawn by hypothesis, which shrinks a failure to a small case.
@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(DOCUMENTS)
def test_every_form_writes_and_reads_as_the_host(doc):
    check_document(doc)


# Volume: 500 seeds of 20 documents each, 10,000 documents in every form.
@settings(max_examples=500, deadline=None)
@given(st.integers(0, 2**64))
def test_every_form_writes_and_reads_as_the_host_in_bulk(seed):
    rng = random.Random(seed)
    for _ in range(20):
        check_document(random_document(rng))


@settings(max_examples=300, deadline=None)
@given(DOCUMENTS, st.sampled_from([None, 0, 1, 4]), st.sampled_from([None, (",", ":"), (" ,", " : ")]),
       st.booleans(), st.booleans())
def test_dumps_options_match_the_hosts(doc, indent, separators, sort_keys, ensure_ascii):
    kwargs = dict(indent=indent, separators=separators, sort_keys=sort_keys, ensure_ascii=ensure_ascii)
    assert _parity.dumps_with(doc, **kwargs) == json.dumps(doc, **kwargs)


# Text in json.loads's grammar and around it: every outcome must be the host's,
# the same value or the same error at the same place.
FUZZ_ALPHABET = list('[]{}",:-+.0123456789eEnulltruefalsNaIfiy\\u/bfnrt \n\t\r') + ["é", "😀", "\x01", "\x7f"]


@settings(max_examples=3000, deadline=None)
@given(st.text(alphabet=st.sampled_from(FUZZ_ALPHABET), max_size=16))
def test_fuzzed_text_reads_or_fails_as_the_host(text):
    try:
        expected = json.loads(text)
    except json.JSONDecodeError as host:
        with pytest.raises(json.JSONDecodeError) as ours:
            _parity.loads(text)
        assert (ours.value.msg, ours.value.pos, ours.value.lineno, ours.value.colno) == (
            host.msg, host.pos, host.lineno, host.colno)
        assert str(ours.value) == str(host)
        return
    if holds_what_we_refuse(expected):
        with pytest.raises(ValueError):
            _parity.loads(text)
    else:
        assert same(_parity.loads(text), expected)


def holds_what_we_refuse(value):
    if isinstance(value, str):
        return any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    if isinstance(value, list):
        return any(holds_what_we_refuse(v) for v in value)
    if isinstance(value, dict):
        return any(holds_what_we_refuse(k) or holds_what_we_refuse(v) for k, v in value.items())
    return False


# --- reader errors: messages and positions ----------------------------------

BAD_DOCUMENTS = [
    "", " ", "\n\n", "[", "{", "]", "}", "[1,]", "[1 2]", "[,1]", '{"a":1,}', '{"a" 1}', '{"a":}',
    "{1:2}", "{'a':1}", '{"a":1 "b":2}', "[1,,2]", "[1]]", "1 2", "[] []", "nul", "tru", "fals",
    "Nan", "-Inf", "inf", "-", "--1", "+1", ".5", "01", "1.", "1.e5", "1e", "1e+", "1E-", "-0x1",
    '"abc', '"\\', '"\\x"', '"\\u12"', '"\\uzzzz"', '"\\u12', '"\\u1234', '"\\ud800\\uzzzz"',
    '"\\ud800\\u12"', '"\\ud800\\u"', '"a\x01b"', '"tab\there"', '"new\nline"', "\ufeff[]",
    '["é", x]', '{"ключ": 1, "😀": }', "[\n  1,\n  2\n  3\n]", '[\n"a",\n  "b\\q"]',
    "[1, 2, 3]   garbage", '{"a": [1, {"b": nul}]}', "\t\r\n [True]", "[1.5e3, 1e400, -]",
    '"\\ud83d\\ude00', '{"a":1}\x00', "[" * 50 + "]" * 49,
    # A comma before a closing bracket: the message and its place changed in 3.13.
    '{"a": 1 , }', "[[1, 2,] ]", "[1,\n\n]", "{,}", "[1,,]", '{"a": [1,]}', "[1,]x",
]


@pytest.mark.parametrize("text", BAD_DOCUMENTS)
def test_bad_documents_fail_with_the_hosts_error(text):
    with pytest.raises(json.JSONDecodeError) as host:
        json.loads(text)
    with pytest.raises(json.JSONDecodeError) as ours:
        _parity.loads(text)
    h, o = host.value, ours.value
    assert (o.msg, o.pos, o.lineno, o.colno) == (h.msg, h.pos, h.lineno, h.colno)
    assert str(o) == str(h)
    assert isinstance(o, ValueError)


@pytest.mark.parametrize(
    "text, value",
    [
        ("-0", 0), ("-0.0", -0.0), ("0", 0), ("1E400", math.inf), ("-1e400", -math.inf),
        ("1e-400", 0.0), ("-1e-400", -0.0), ("2.4703282292062328e-324", 5e-324),
        ("1.7976931348623158e308", 1.7976931348623157e308), ("1.7976931348623159e308", math.inf),
        ("0.1e1", 1.0), ("123456789012345678901234567890.0", 1.2345678901234568e29),
        ("18446744073709551615", 2**64 - 1), ("-9223372036854775808", -(2**63)),
        ("18446744073709551616", 2**64), ("-9223372036854775809", -(2**63) - 1),
        ("[1, 99999999999999999999999]", [1, 99999999999999999999999]), ("-" + "7" * 400, -int("7" * 400)),
        ("NaN", math.nan), ("-Infinity", -math.inf), ('"\\ud83d\\ude00"', "😀"),
        ('"\\u00e9\\/\\b\\f\\n\\r\\t\\"\\\\"', 'é/\b\f\n\r\t"\\'), (' \t\n\r[ ]\r\n', []),
        ('"\x7f\u2028"', "\x7f\u2028"),
    ],
)
def test_numbers_and_escapes_read_as_the_host(text, value):
    assert same(json.loads(text), value)
    assert same(_parity.loads(text), value)


# --- integers of any size -----------------------------------------------------

class BigInt(int):
    def __repr__(self):
        return "not digits"

    __str__ = __repr__


@pytest.mark.parametrize("value", [2**64, -(2**63) - 1, 10**100, -(10**400), 2**64 + 1, -(2**64),
                                   [1, {"a": 10**30, "b": [-(10**19)]}], {"k": 2**200, "j": -(2**70)}])
def test_integers_past_64_bits_read_and_write_exactly(value):
    check_document(value)
    assert _parity.dumps(BigInt(10**30), "line") == json.dumps(BigInt(10**30)) == str(10**30)


@pytest.fixture
def int_digit_limit():
    import sys
    saved = sys.get_int_max_str_digits()
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(saved)


def outcome(fn, *args):
    try:
        return "value", fn(*args)
    except ValueError as exc:
        return "error", str(exc)


# The host's own limit on int digits holds at the boundary, whatever it is set to.
@pytest.mark.parametrize("limit", [4300, 0, 640])
@pytest.mark.parametrize("digits", [600, 4300, 5000])
def test_integer_digit_limit_is_the_hosts(int_digit_limit, limit, digits):
    int_digit_limit(limit)
    text = "[-" + "9" * digits + "]"
    assert outcome(_parity.loads, text) == outcome(json.loads, text)
    value = [-(10**digits - 1)]
    assert outcome(_parity.dumps, value, "line") == outcome(json.dumps, value)


@pytest.mark.parametrize("text", ['"\\ud800"', '["ok", "x\\udc00y"]', '"\\ud800\\u0041"', '{"\\udbff": 1}',
                                  '"\\udc00\\ud800"', '"\\ud83d\\ude00\\ud83d"', '["\\ud800", 18446744073709551616]'])
def test_lone_surrogate_escapes_read_as_the_hosts(text):
    assert outcome(_parity.loads, text) == outcome(json.loads, text)


def test_syntax_errors_are_the_hosts_around_lone_surrogates():
    text = '["\\ud800", 18446744073709551616 1]'
    assert outcome(_parity.loads, text) == outcome(json.loads, text)


@pytest.mark.parametrize("value", ["\ud800", ["a", {"k\udfff": 1}], {"\ud83d": 2}, "\ud83d\ude00 \U0001F600",
                                   {"\ue000": 1, "\ud800": 2, "\U00010000": 3, "a": 4}])
@pytest.mark.parametrize("form", ["line", "indented", "canonical"])
def test_lone_surrogates_are_written_as_the_hosts(value, form):
    host = {"line": {}, "indented": {"indent": 2}, "canonical": {"sort_keys": True}}[form]
    assert _parity.dumps(value, form) == json.dumps(value, **host)
    assert _parity.loads(_parity.dumps(value, form)) == json.loads(json.dumps(value, **host))
    assert _parity.dumps_with(value, ensure_ascii=False) == json.dumps(value, ensure_ascii=False)


# --- objects -----------------------------------------------------------------

@pytest.mark.parametrize("size", [3, 16, 17, 200])
def test_repeated_key_keeps_last_value_at_first_position(size):
    keys = [f"k{i}" for i in range(size)]
    text = "{" + ", ".join(f'"{k}": {i}' for i, k in enumerate(keys)) + ', "k1": "last", "k0": null}'
    result = _parity.loads(text)
    assert same(result, json.loads(text))
    assert list(result)[:2] == ["k0", "k1"] and result["k1"] == "last" and result["k0"] is None


def test_dict_keys_convert_as_the_host_converts_them():
    doc = {"s": 1, 7: 2, -3: 3, 2**100: 4, 2.5: 5, 1e16: 6, float("nan"): 7, float("inf"): 8,
           float("-inf"): 9, True: 10, False: 11, None: 12, -0.0: 13}
    assert _parity.dumps(doc, "line") == json.dumps(doc)
    assert _parity.dumps(doc, "indented") == json.dumps(doc, indent=2)


def test_keys_colliding_after_conversion_read_back_as_the_host_would():
    # json.dumps writes both members; reading that text keeps the last value.
    doc = {1: "int", "1": "str", "x": 0}
    assert _parity.dumps(doc, "line") == json.dumps(json.loads(json.dumps(doc)))


@pytest.mark.parametrize("key", [(1, 2), frozenset(), b"bytes", 1j])
def test_other_key_kinds_raise_the_hosts_type_error(key):
    with pytest.raises(TypeError) as host:
        json.dumps({key: 1})
    with pytest.raises(TypeError) as ours:
        _parity.dumps({key: 1}, "line", text_fallback=True)
    assert str(ours.value) == str(host.value)


def test_empty_containers_at_every_level():
    doc = {"a": [], "b": {}, "c": [[], {}, [[]]], "d": {"e": {}}}
    for form, kwargs in FORMS.items():
        assert _parity.dumps(doc, form) == json.dumps(doc, **kwargs)
    assert _parity.dumps([], "indented") == "[]" and _parity.dumps({}, "indented") == "{}"


# --- Python kinds json.dumps accepts, and the text fallback --------------------

def test_subclasses_are_written_as_json_dumps_writes_them():
    import collections
    import enum

    class Color(enum.IntEnum):
        RED = 1

    class Ratio(float):
        def __repr__(self):
            return "not used"

    class Name(str):
        def __str__(self):
            return "not used"

    class Items(list):
        pass

    ordered = collections.OrderedDict([("x", 1), ("y", 2)])
    ordered.move_to_end("x")
    doc = {"color": Color.RED, Color.RED: "key", "ratio": Ratio(0.5), "name": Name("n"),
           "items": Items([1, (2, 3)]), "ordered": ordered, "tuple": (1, [2])}
    for form, kwargs in FORMS.items():
        if kwargs.get("sort_keys"):
            continue  # mixed key kinds cannot be sorted by the host
        assert _parity.dumps(doc, form) == json.dumps(doc, **kwargs)


class Opaque:
    def __str__(self):
        return "opaque <é>"


@pytest.mark.parametrize("value", [Opaque(), {1, 2}, b"raw", 3j, range(2)])
def test_text_fallback_writes_str_of_unknown_objects(value):
    doc = {"v": value, "list": [value]}
    assert _parity.dumps(doc, "line", text_fallback=True) == json.dumps(doc, default=str)
    assert same(_parity.roundtrip(doc, text_fallback=True), json.loads(json.dumps(doc, default=str)))


@pytest.mark.parametrize("value", [Opaque(), {1, 2}, b"raw"])
def test_unknown_objects_without_fallback_raise_the_hosts_type_error(value):
    with pytest.raises(TypeError) as host:
        json.dumps([value])
    with pytest.raises(TypeError) as ours:
        _parity.dumps([value], "line")
    assert str(ours.value) == str(host.value)


def test_an_error_from_str_in_the_fallback_propagates():
    class Broken:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError, match="no text"):
        _parity.dumps([Broken()], "line", text_fallback=True)


@pytest.mark.parametrize("make", [
    lambda: (lambda a: (a.append(a), a)[1])([]),
    lambda: (lambda d: (d.update(x=d), d)[1])({}),
    lambda: (lambda a: (a.append({"k": [a]}), a)[1])([1]),
])
def test_circular_structures_raise_value_error(make):
    obj = make()
    with pytest.raises(ValueError) as host:
        json.dumps(obj)
    with pytest.raises(ValueError) as ours:
        _parity.dumps(obj, "line")
    assert str(ours.value) == str(host.value) == "Circular reference detected"


def test_shared_objects_are_not_circular():
    shared = [1, {"a": 2}]
    doc = [shared, shared, {"x": shared}]
    assert _parity.dumps(doc, "line") == json.dumps(doc)


# --- nesting -----------------------------------------------------------------

def nested(depth):
    doc = 0
    for _ in range(depth):
        doc = [doc]
    return doc


CAP = 1000


def test_nesting_up_to_the_cap_works_everywhere():
    text = "[" * CAP + "]" * CAP
    value = _parity.loads(text)
    innermost = value
    for _ in range(CAP - 1):
        (innermost,) = innermost
    assert innermost == []
    assert _parity.dumps(value, "line") == text
    assert _parity.dumps(nested(CAP), "canonical_compact") == "[" * CAP + "0" + "]" * CAP
    assert _parity.dumps({"k": nested(CAP - 1)}, "indented").count("\n") == 2 * CAP
    # (The host's own compare and json.dumps give up at this depth.)
    assert _parity.dumps(_parity.roundtrip(nested(CAP)), "line") == "[" * CAP + "0" + "]" * CAP


def test_nesting_beyond_the_cap_is_refused_not_a_crash():
    with pytest.raises(ValueError, match="Nesting deeper than 1000 levels") as info:
        _parity.loads("[" * (CAP + 1) + "]" * (CAP + 1))
    assert isinstance(info.value, json.JSONDecodeError) and info.value.pos == CAP
    with pytest.raises(ValueError, match="Nesting deeper than 1000 levels"):
        _parity.loads('{"a": ' * 200000)
    with pytest.raises(ValueError, match="Nesting deeper than 1000 levels"):
        _parity.dumps(nested(CAP + 1), "line")
    with pytest.raises(ValueError, match="Nesting deeper than 1000 levels"):
        _parity.roundtrip(nested(CAP + 1))


def test_nesting_at_the_cap_fits_a_small_thread_stack():
    # A thread with 512 KB of stack (the default of some platforms) can read,
    # convert and write the deepest document allowed.
    import threading

    done = []

    def work():
        doc = {"k": nested(CAP - 1)}
        text = _parity.dumps(doc, "indented")
        again = _parity.dumps(_parity.roundtrip(_parity.loads(text)), "indented")
        done.append(again == text)

    old = threading.stack_size(512 * 1024)
    try:
        t = threading.Thread(target=work)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert done == [True]


# --- invalid UTF-8 in stored bytes -------------------------------------------

@settings(max_examples=500, deadline=None)
@given(st.lists(st.one_of(st.binary(max_size=4), st.sampled_from([b'"', b"[", b"]", b",", b"\\u00e9"])), max_size=8))
def test_invalid_utf8_is_refused_as_the_host_decoder_refuses_it(parts):
    data = b'["' + b"".join(parts) + b'"]'
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as host:
        with pytest.raises(ValueError) as ours:
            _parity.loads_bytes(data)
        assert str(ours.value) == str(host)
        return
    try:
        expected = json.loads(text)
    except json.JSONDecodeError as host:
        with pytest.raises(json.JSONDecodeError) as ours:
            _parity.loads_bytes(data)
        assert (ours.value.msg, ours.value.pos) == (host.msg, host.pos)
        return
    if not holds_what_we_refuse(expected):
        assert same(_parity.loads_bytes(data), expected)


@pytest.mark.parametrize("data", [b"\xff", b'"\xc3"', b'["\xe2\x82"]', b'"\xed\xa0\x80"', b'"\xf4\x90\x80\x80"',
                                  b'"\xe0\x80\x80"', b'"\xc0\xaf"', b'[1, 2, "\xf0\x9f\x98"'])
def test_invalid_utf8_messages_name_the_bytes_as_the_host_does(data):
    with pytest.raises(UnicodeDecodeError) as host:
        data.decode("utf-8")
    with pytest.raises(ValueError) as ours:
        _parity.loads_bytes(data)
    assert str(ours.value) == str(host.value)


def test_byte_order_mark_is_refused_as_json_loads_refuses_it():
    with pytest.raises(json.JSONDecodeError, match="Unexpected UTF-8 BOM"):
        _parity.loads_bytes(b"\xef\xbb\xbf[]")


# --- arguments -----------------------------------------------------------------

def test_arguments_are_checked():
    with pytest.raises(TypeError, match="text must be str, not bytes"):
        _parity.loads(b"[]")
    with pytest.raises(ValueError, match="form must be"):
        _parity.dumps([], "pretty")
    with pytest.raises(TypeError, match="x must be float, not int"):
        _parity.float_repr(1)
    with pytest.raises(TypeError, match="text_fallback must be bool, not str"):
        _parity.dumps([], "line", text_fallback="yes")
    with pytest.raises(TypeError, match="separators must be a pair of str, not list"):
        _parity.dumps_with([], separators=[",", ":"])


# --- the host's str() and repr() of a value -----------------------------------

@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(DOCUMENTS)
def test_str_and_repr_of_a_value_match_the_host(doc):
    assert _parity.json_str(doc) == str(doc)
    assert _parity.json_repr(doc) == repr(doc)


@pytest.mark.parametrize("value", [
    "it's", 'say "hi"', "both ' and \"", "tab\there\nnl\rcr\\", "\x00\x1f\x7f\x80\xa0\xad",
    "\u2028\ufeff\U0001f600\U000e0001\U0010ffff", "é中", ["x", "it's"], {"k'": ["\n"]},
])
def test_str_quotes_and_escapes_texts_as_the_host(value):
    assert _parity.json_str(value) == str(value)
    assert _parity.json_repr(value) == repr(value)
