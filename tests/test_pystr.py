"""The core's str functions over UTF-8 equal the host's str methods."""
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from quarrin_mcp import _parity

# Characters where the host's rules have corners: every line boundary, the
# whitespace that is not ASCII, final sigma and its context, case mappings
# that change length, digits and numbers that are not ASCII.
ODD = list(
    "\n\r\v\f\t \x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u200b\u2028\u2029\u3000\u180e"
    "\u03a3\u03c3\u03c2\u0391\u0301\u0345'.\u00ad"
    "\u0130\u0131i\u00df\ufb01\u0149\u01c5\u1e9e\u212a"
    "\u00b2\u00bd\u0663\u2460\u4e94_-aZ09"
) + ["\r\n", "\U0001f600", "\U0001d400"]

chars = st.one_of(st.sampled_from(ODD), st.characters(blacklist_categories=("Cs",)))
texts = st.lists(chars, max_size=30).map("".join)
small = st.lists(st.sampled_from(ODD[:30] + ["ab", "a", "\u03a3"]), max_size=20).map("".join)
bounds = st.one_of(st.none(), st.integers(-40, 40))


@settings(max_examples=400)
@given(texts, st.integers(-1, 5))
@example("  a b  c ", 1)
@example("\x1ca\x1db\x1e\x1fc\x85", -1)
@example("a\u180eb", -1)
def test_split_on_whitespace(s, maxsplit):
    assert _parity.split(s, None, maxsplit) == s.split(None, maxsplit)
    assert _parity.split_strings(s, None, maxsplit) == s.split(None, maxsplit)


@settings(max_examples=400)
@given(texts, st.sampled_from([",", "\u03a3", "ab", "\r\n", " ", "\U0001f600"]), st.integers(-1, 5))
def test_split_on_separator(s, sep, maxsplit):
    s = s.replace("x", sep)
    assert _parity.split(s, sep, maxsplit) == s.split(sep, maxsplit)
    assert _parity.split_strings(s, sep, maxsplit) == s.split(sep, maxsplit)


@settings(max_examples=400)
@given(texts, st.one_of(st.none(), st.sampled_from([",", "\u03a3", "ab", "aa", "\r\n", " "])), st.integers(-1, 5))
@example("  a b  c ", None, 1)
@example("aaa", "aa", -1)
def test_rsplit(s, sep, maxsplit):
    if sep is not None:
        s = s.replace("x", sep)
    assert _parity.rsplit(s, sep, maxsplit) == s.rsplit(sep, maxsplit)


@given(texts, st.sampled_from([",", "\u03a3", "ab", "aa", "\U0001f600"]))
def test_partition_and_affixes(s, sep):
    s = s.replace("x", sep)
    assert _parity.partition(s, sep) == s.partition(sep)
    assert _parity.rpartition(s, sep) == s.rpartition(sep)
    assert _parity.removeprefix(s, sep) == s.removeprefix(sep)
    assert _parity.removesuffix(s, sep) == s.removesuffix(sep)


@pytest.mark.parametrize("fn", ["split", "rsplit", "partition", "rpartition"])
def test_empty_separator_is_refused(fn):
    with pytest.raises(ValueError, match="^empty separator$"):
        getattr(_parity, fn)("a b", "")


@settings(max_examples=400)
@given(texts, st.booleans())
@example("a\r\nb\rc\n\nd\v\f\x1c\x1d\x1e\x85\u2028\u2029e\r", True)
@example("\r\r\n\n", False)
def test_splitlines(s, keepends):
    assert _parity.splitlines(s, keepends) == s.splitlines(keepends)
    assert _parity.splitlines_strings(s, keepends) == s.splitlines(keepends)


@settings(max_examples=400)
@given(texts, st.one_of(st.none(), small, st.sampled_from(["", " \u03a3", "\U0001f600a"])))
@example(" \t\x1c a \x85\u3000", None)
@example("\u03a3a\u03a3", "\u03a3")
def test_strip(s, chars):
    assert _parity.strip(s, chars) == s.strip(chars)
    assert _parity.lstrip(s, chars) == s.lstrip(chars)
    assert _parity.rstrip(s, chars) == s.rstrip(chars)


@given(texts)
def test_collapse_whitespace(s):
    assert _parity.collapse_whitespace(s) == " ".join(s.split())


@settings(max_examples=400)
@given(texts)
def test_lower_and_upper(s):
    assert _parity.lower(s) == s.lower()
    assert _parity.upper(s) == s.upper()


@pytest.mark.parametrize(
    "text, expected",
    [
        ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),  # ΟΔΟΣ -> οδος
        ("\u03a3", "\u03c3"),  # alone: not final
        ("\u0391\u03a3 \u03a3\u0391", "\u03b1\u03c2 \u03c3\u03b1"),
        ("\u0391\u03a3\u0391", "\u03b1\u03c3\u03b1"),  # inside a word
        ("\u0391\u0301\u03a3", "\u03b1\u0301\u03c2"),  # combining mark skipped before
        ("\u0391\u03a3\u0301", "\u03b1\u03c2\u0301"),  # ... and after
        ("\u0391\u03a3\u0301\u0391", "\u03b1\u03c3\u0301\u03b1"),
        ("a.\u03a3", "a.\u03c2"),  # "." is case-ignorable
        ("1\u03a3", "1\u03c3"),  # a digit is not cased
        ("\u03a3\u03a3\u03a3", "\u03c3\u03c3\u03c2"),
        ("\u0130", "i\u0307"),  # one code point becomes two
        ("\u212a\u00c5", "k\u00e5"),
        ("A\u00c9\U00010400", "a\u00e9\U00010428"),
    ],
)
def test_lower_known_cases(text, expected):
    assert text.lower() == expected
    assert _parity.lower(text) == expected


@settings(max_examples=400)
@given(texts, bounds, bounds, st.one_of(st.none(), st.sampled_from([1, 2, 3, -1, -2, -5])))
@example("h\u00e9llo\U0001f600", -3, None, None)
@example("abc", -(2**63), 2**63 - 1, None)
def test_slice(s, start, stop, step):
    assert _parity.slice(s, start, stop, step) == s[start:stop:step]
    assert _parity.length(s) == len(s)


@pytest.mark.parametrize(
    "text, start, stop, step, expected",
    [
        ("h\u00e9llo", 1, 3, None, "\u00e9l"),
        ("h\u00e9llo", -2, None, None, "lo"),
        ("h\u00e9llo", None, -10, None, ""),
        ("h\u00e9llo", 3, 1, None, ""),
        ("h\u00e9llo", 10, 20, None, ""),
        ("h\u00e9llo", None, None, -1, "oll\u00e9h"),
        ("h\u00e9llo", -1, 0, -2, "ol"),
        ("\U0001f600a\U0001f601", None, None, 2, "\U0001f600\U0001f601"),
    ],
)
def test_slice_table(text, start, stop, step, expected):
    assert text[start:stop:step] == expected
    assert _parity.slice(text, start, stop, step) == expected


def test_slice_refuses_zero_step():
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        _parity.slice("abc", None, None, 0)


@given(texts, st.integers(0, 40))
def test_code_point_positions(s, n):
    assert _parity.prefix(s, n) == s[:n]
    assert _parity.byte_offset(s, n) == len(s[:n].encode())
    assert _parity.index_of_offset(s, len(s[:n].encode())) == len(s[:n])


PREDICATES = ["isspace", "isalnum", "isalpha", "isdecimal", "isdigit", "isnumeric",
              "isidentifier", "isprintable", "isascii", "isupper", "islower", "istitle"]
# Alphabets on which each predicate is often true, so both answers are seen.
predicate_texts = st.one_of(
    texts,
    st.lists(st.sampled_from(list(" \t\n\x1c\x85\u3000\u2028a")), max_size=6).map("".join),
    st.lists(st.sampled_from(list("09\u0663\u00b2\u00bd\u2460\u4e94a_")), max_size=6).map("".join),
    st.lists(st.sampled_from(list("AbC \u01c5\u01c6\u0130\u03a3\u02b0\u2160\u24b6'1")), max_size=6).map("".join),
)


@settings(max_examples=400)
@given(predicate_texts)
@example("")
@example("\u01c5")
@example("\u01c5a Bc")
@example("A\u02b0")
def test_whole_string_predicates(s):
    for name in PREDICATES:
        assert getattr(_parity, name)(s) == getattr(s, name)(), name


@given(st.lists(texts, max_size=5), st.sampled_from(["", ", ", "\u03a3"]))
def test_join(parts, sep):
    assert _parity.join(sep, parts) == sep.join(parts)


@given(texts, texts)
def test_startswith_endswith(s, affix):
    for t in (s, affix + s, s + affix):
        assert _parity.startswith(t, affix) == t.startswith(affix)
        assert _parity.endswith(t, affix) == t.endswith(affix)


@settings(max_examples=400)
@given(texts, st.one_of(small, st.sampled_from(["", "a", "\u03a3", "\U0001f600"])), bounds, bounds)
@example("a\u00e9a\u00e9", "", 5, None)
@example("abc", "", 4, 3)
@example("\u00e9b\u00e9b", "b", -2, None)
def test_find_rfind_count(s, sub, start, end):
    s = s + sub + s
    assert _parity.find(s, sub, start, end) == s.find(sub, start, end)
    assert _parity.rfind(s, sub, start, end) == s.rfind(sub, start, end)
    assert _parity.count(s, sub, start, end) == s.count(sub, start, end)


def test_find_bytes_gives_byte_offsets():
    s = "\u00e9a\U0001f600b"
    assert _parity.find_bytes(s, "b") == len("\u00e9a\U0001f600".encode())
    assert _parity.find(s, "b") == 3
    assert _parity.find_bytes(s, "z") == -1


@settings(max_examples=400)
@given(texts, st.one_of(small, st.just("")), small, st.integers(-1, 4))
@example("abc", "", "-", 2)
@example("\u00e9\u00e9", "", "", -1)
def test_replace(s, old, new, count):
    s = old + s + old
    assert _parity.replace(s, old, new, count) == s.replace(old, new, count)


@pytest.mark.parametrize("fn", ["lower", "split", "strip", "splitlines", "length"])
def test_text_arguments_must_be_str(fn):
    with pytest.raises(TypeError, match="^s must be str, not bytes$"):
        getattr(_parity, fn)(b"abc")
