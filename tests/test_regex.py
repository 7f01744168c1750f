"""The regular expression layer against the host's own `re` module.

Every answer is compared with what `re` gives for the same pattern, flags and
text: match spans (code points, and bytes of the UTF-8 form), groups,
findall, finditer, sub with templates, split with groups, and errors.
"""
import re
import sys
import warnings

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quarrin_mcp import _parity as P


@pytest.fixture(params=["auto", "explicit"])
def class_form(request):
    """Runs a test with \\w \\d \\b... in the form the engine picks for this
    host ("auto": PCRE2's own where they give the host's sets) and in the
    explicit form from the engine's tables, whatever PCRE2 would give."""
    P.re_class_form(request.param)
    yield request.param
    P.re_class_form("auto")


def byte_pos(text, i):
    # A lone surrogate is carried in its three-byte form.
    return -1 if i < 0 else len(text[:i].encode("utf-8", "surrogatepass"))


def py_info(m):
    """What _parity.re_search returns, computed from a host Match."""
    if m is None:
        return None
    spans = tuple(m.span(g) for g in range(m.re.groups + 1))
    byte_spans = tuple((byte_pos(m.string, s), byte_pos(m.string, e)) for s, e in spans)
    return spans, byte_spans, m.groups(), m.groupdict()


def py_spans(m):
    return tuple(m.span(g) for g in range(m.re.groups + 1))


def assert_same_everywhere(pattern, flags, text):
    """Every operation of the layer equals the host's on one pattern and text."""
    rx = re.compile(pattern, flags)
    ctx = f"pattern={pattern!r} flags={flags} text={text!r}"
    assert P.re_search(pattern, text, flags) == py_info(rx.search(text)), ctx
    assert P.re_match(pattern, text, flags) == py_info(rx.match(text)), ctx
    assert P.re_fullmatch(pattern, text, flags) == py_info(rx.fullmatch(text)), ctx
    assert P.re_findall(pattern, text, flags) == rx.findall(text), ctx
    expected_spans = [py_spans(m) for m in rx.finditer(text)]
    assert P.re_finditer_spans(pattern, text, flags) == expected_spans, ctx
    assert P.re_for_each_spans(pattern, text, flags) == expected_spans, ctx
    assert P.re_split(pattern, text, 0, flags) == rx.split(text), ctx
    assert P.re_split(pattern, text, 1, flags) == rx.split(text, 1), ctx
    templates = [r"<\g<0>>", "-"]
    if rx.groups:
        templates.append(r"[\1|\g<%d>]" % rx.groups)
    for name in rx.groupindex:
        templates.append(r"{\g<%s>}" % name)
    for tmpl in templates:
        assert P.re_sub(pattern, tmpl, text, 0, flags) == rx.subn(tmpl, text), (ctx, tmpl)
        assert P.re_sub(pattern, tmpl, text, 2, flags) == rx.subn(tmpl, text, 2), (ctx, tmpl)


# Patterns of the kinds the engine uses, and the corners where PCRE2 and
# Python part ways unless the pattern is rewritten.
PATTERNS = [
    r"\bfoo\b", r"\w+", r"\d+", r"\s+", r"\S+", r"[^\s]+", r"[^\S\n]+", r"[\s\d]+", r"[\S]",
    r"\W+", r"\D", r"\B", r"\b", r"^\w+$", r"(?m)^\w+$", r"foo$", r"foo\Z", r"(?m)$", r"(?m)^",
    r"^", r"$", r"\A\w", r".+", r"(?s).+", r".", r"a*", r"x*|b", r"(a)|(b)", r"(?:(a)|b)+",
    r"(\w+)\s*\(", r"def\s+(\w+)", r"/[\w/{}:-]+", r'"(?:[^"\\]|\\.)*"', r"[A-Z][a-z]+",
    r"(?P<key>\w+)=(?P<val>[^;\s]*)", r"""(?P<q>["']).*?(?P=q)""", r"(\w)\1", r"a{,3}", r"a{2,}",
    r"a{2}", r"x{,}", r"{", r"a{1,2", r"a{ 1}", r"a{}", r"\.", r"[.]", r"[]a]+", r"[^]a]+",
    r"[a\-z]+", r"[-a]", r"[a-]", r"\x41\u00e9", r"\U0001F600", r"\0", r"\101", r"[\101-\103]+",
    r"(?i)straße", r"(?i)[a-z]+", r"(?i)i", r"(?i)[^i]", r"(?i)σ", r"(?i:a)b", r"a(?i:b)c",
    r"(?i)a(?-i:b)", "(?x) a b # comment\n c", r"(?x)[ ]a", r"(?x)a\ b", r"(?x)a{1, 2}",
    r"(?s:.)", r"(?#comment)a", r"(?=a)\w", r"(?!a)\w", r"(?<=a)\w", r"(?<!a)\w", r"(?>a+)b",
    r"a++b", r"a*+a", r"(a)?(?(1)b|c)", r"(?P<x>a)?(?(x)b|c)", r"(a|ab)(c|bcd)(d*)", r"\w+(?=\s)",
    r"(?<=\b)\w", r"[\w\-.]+@[\w\-.]+", r"https?://[^\s)>\]]+", r"#+\s*(.*)",
    r"^\s*(?:def|class)\s+(\w+)", r"\b[A-Z]{2,}\b", r"(?i)todo|fixme", r"[\u4e00-\u9fff]+",
    r"[^\x00-\x7f]+", r"\$\{(\w+)\}", r"\\", r"[\\]", "\n", r"\n", r"(?m)^$", r"(?m)\s*$", r"\s*",
    r"", r"()", r"(|a)+", r"(a*)*", r"(a*)+b", r"(a|)*", r"(?:a|())*", r"(a)|b", r"(?:(a)|(x))*b",
    r"\t\v\f\r\a", r"[\b]", r"\x1c|\x1f", r"\u180e|\u200b", r"[^\W\d_]+", r"(?m)^[ \t]*#.*$",
    r"[[:alpha:]]", r"(?i)[k]", r"(?i)ſ", r"(a)(?<=\1)b", r"(?i)(a)\1", r"a|b|", r"(?:)",
    r"(?u)\w+", r"\ud800|a", r"[\ud800-\udfff]|b", r"[^\ud800]", r"(?=a)a*a", r"(?=a)a?a",
    r"x?(?=a)a*a", r"(?=\w)\w*s",
]

TEXTS = [
    "", "a", "b", "foo bar", "foo\n", "foo bar\nbaz\n", "aaa", "aaaa b", "abxd", "xbx", "ab", "abab",
    "abcd", "héllo wörld 東京 😀 x", "Straße STRASSE strasse", "İstanbul ıi Iİ", "σς Σ ΣΑΣ",
    "def foo(x):\n    return bar (y)\n", 'say "hi \\"there\\"" ok', "/api/v1/{id}:get-x rest",
    "a\x1cb\x1fc\u180ed\u200be\u00a0f\u3000g\u2028h\x85i", "CamelCase HTTPServer URL",
    "x\r\ny\n", "A1 b2 ٣٤ ５ ²", "ab\n\nc\n", "key=val; k2=v2 k3=", "mail a.b@c.d https://x.y/z) ok",
    "# Title\n## Sub title\ncode # note\n", "${HOME}/x ${a_b}", "back\\slash [br]", "\t\v\f\r\x07\x08",
    "Kelvin \u212a k K", "ﬅ ﬆ ΐ ΐ µ μ", "aac abd cb", "\n", "   ", "TODO: fix FIXME later", "ab\x00a",
]


@pytest.mark.filterwarnings("ignore::FutureWarning")
@pytest.mark.parametrize("pattern", PATTERNS, ids=repr)
def test_table_matches_host(pattern, class_form):
    for text in TEXTS:
        assert_same_everywhere(pattern, 0, text)


@pytest.mark.parametrize("flags", [re.I, re.M, re.S, re.X, re.I | re.M | re.S], ids=str)
@pytest.mark.parametrize(
    "pattern",
    [r"^\w+$", r"^$", r"$", r".+", r"(?-s:.)+", r"foo\s*$", r"[a-z]+ # note", r"(?-i:a)A", r"STRASSE",
     r"(?-x:a b)c", r"i+", r"[^a-z]+", r"\w+ \s+"],
    ids=repr,
)
def test_flag_arguments_match_host(pattern, flags, class_form):
    for text in TEXTS:
        assert_same_everywhere(pattern, flags, text)


@pytest.mark.parametrize(
    "pattern, text, pos",
    [
        (r"\w+", "héllo wörld", 3), (r"^\w", "ab cd", 1), (r"\bw", "héllo wörld", 6),
        (r"(?<=é)l", "héllo", 2), (r"$", "ab\n", 2), (r"x*", "axx", 1), (r"\w+", "東京 大阪", 10),
        (r"o", "föo", -3),
    ],
)
def test_start_position(pattern, text, pos):
    rx = re.compile(pattern)
    assert P.re_search(pattern, text, 0, pos) == py_info(rx.search(text, pos))
    assert P.re_match(pattern, text, 0, pos) == py_info(rx.match(text, pos))
    assert P.re_fullmatch(pattern, text, 0, pos) == py_info(rx.fullmatch(text, pos))
    expected = [py_spans(m) for m in rx.finditer(text, pos)]
    assert P.re_finditer_spans(pattern, text, 0, pos) == expected
    assert P.re_findall_flat(pattern, text, 0, pos) == rx.findall(text, pos)


def test_end_of_string_anchors_with_trailing_newline():
    # Python's \Z is the very end; $ also matches before a final newline.
    assert P.re_search(r"foo\Z", "foo\n") is None
    assert P.re_search(r"foo$", "foo\n")[0] == ((0, 3),)
    assert P.re_finditer_spans(r"$", "a\nb\n") == [((3, 3),), ((4, 4),)]
    assert P.re_finditer_spans(r"(?m)^", "a\n") == [((0, 0),), ((2, 2),)]


# Python's str.isspace set, and the neighbours PCRE2's Unicode \s gets wrong.
PY_SPACE = [*range(0x09, 0x0E), *range(0x1C, 0x21), 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
            0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
NOT_SPACE = [0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x08, 0x1B, 0x21, 0x84, 0x86, 0x9F, 0xA1]


@pytest.mark.parametrize("pattern", [r"\s", r"\S", r"[\s]", r"[^\s]", r"[\S]", r"[^\S]", r"[\sx]",
                                     r"[^\Sx]", r"\s+", r"[\s\S]"])
def test_whitespace_code_points(pattern):
    assert all(chr(c).isspace() for c in PY_SPACE)
    assert not any(chr(c).isspace() for c in NOT_SPACE)
    text = "".join(chr(c) + "x" for c in PY_SPACE + NOT_SPACE)
    assert P.re_findall(pattern, text) == re.findall(pattern, text)


@pytest.fixture(scope="module")
def every_code_point():
    """One string holding every code point except the surrogates."""
    return "".join(map(chr, [*range(0xD800), *range(0xE000, sys.maxunicode + 1)]))


@pytest.mark.parametrize(
    "pattern",
    [r"\w", r"\W", r"\d", r"\D", r"\s", r"\S", r"\b", r"\B", r"[\w]", r"[^\W]", r"[\d\s]",
     r"[^\d\s]", r"(?i)\w", r"(?i)[^\W\d]", r"\w\b\W", r".", r"(?i)\W", r"(?i)\b", r"(?i)\B",
     r"(?i)[\W]", r"(?i)[a\w]", r"(?i)[^a\W]", r"(?i)[\u0399\W]", r"(?i)[^k\d]", r"(?i)[k\D]",
     r"(?i)[\W\S]", r"[\w\W]", r"[^\w\W]", r"[\d\w]", r"[^\D]", r"\B\w\B", r"(?<=\b)\W"],
)
def test_classes_over_every_code_point(every_code_point, pattern, class_form):
    # A substitution marks every match, so equal outputs mean equal matches.
    result, count = P.re_sub(pattern, "|", every_code_point)
    expected, expected_count = re.subn(pattern, "|", every_code_point)
    assert count == expected_count
    assert result == expected


def test_native_form_is_picked_exactly_where_pcre2_gives_the_host_sets(every_code_point):
    # The probe's answer, checked against the host over every code point.
    P.re_class_form("native")
    try:
        same = all(P.re_sub(p, "|", every_code_point) == re.subn(p, "|", every_code_point)
                   for p in (r"\w", r"\d", r"\b"))
    finally:
        assert P.re_class_form("auto") == ("native" if P.re_native_classes_match_host() else "explicit")
    assert P.re_native_classes_match_host() == same


def test_class_form_switch_is_checked():
    with pytest.raises(ValueError, match="form must be 'auto', 'native' or 'explicit', not 'fast'"):
        P.re_class_form("fast")
    with pytest.raises(TypeError):
        P.re_class_form(1)
    assert P.re_class_form() in ("native", "explicit")


@pytest.mark.parametrize("pattern", [r"\b\w+\b\s+\b\w+\b\W+\B\d", r"(?i)\b(?:cache|ttl|lru)\b", r"(\w+)\.(\w+)"])
def test_explicit_form_of_engine_patterns(pattern, class_form):
    text = "x_1 héllo.wörld ١٢ cache TTL lru-ok 3"
    assert_same_everywhere(pattern, 0, text)


@pytest.fixture(scope="module")
def cased():
    """Every code point with a case mapping, and the targets of those mappings."""
    found = set()
    for c in range(sys.maxunicode + 1):
        if 0xD800 <= c < 0xE000:
            continue
        ch = chr(c)
        forms = [ch.lower(), ch.upper(), ch.casefold(), ch.title()]
        if any(f != ch for f in forms):
            found.add(c)
            found.update(ord(f) for f in forms if len(f) == 1)
    return "".join(map(chr, sorted(found)))


def test_ignorecase_literals_and_classes_over_every_cased_letter(cased, class_form):
    for ch in cased:
        for pattern in ("(?i)" + re.escape(ch), "(?i)[" + re.escape(ch) + "]",
                        "(?i)[^" + re.escape(ch) + "]"):
            assert P.re_sub(pattern, "|", cased) == re.subn(pattern, "|", cased), pattern


@pytest.mark.parametrize(
    "pattern",
    [r"(?i)[a-z]", r"(?i)[^a-z]", r"(?i)[h-j]", r"(?i)[α-ω]", r"(?i)[А-я]", r"(?i)[\u0100-\u017f]",
     r"(?i)[\U00010400-\U0001044f]", r"(?i)[^\s\d]", r"(?i)[i\d]", r"(?i)ﬅ|ΐ", r"(?i)[i\w]",
     r"(?i)[^ı\W]", r"(?i)[\w\s]", r"(?i)[^\w\d]"],
)
def test_ignorecase_ranges_over_every_cased_letter(cased, pattern, class_form):
    assert P.re_sub(pattern, "|", cased) == re.subn(pattern, "|", cased)


@pytest.mark.parametrize(
    "template",
    [r"\1", r"\g<1>", r"\g<word>", r"\g<0>", r"<\2>", r"\n\t\\", r"\-\&\ ", r"\0", r"\012x", r"\1a",
     r"\g<1>0", "plain", "", r"\a\b\f\r\v", "é\\g<word>東"],
)
def test_sub_templates(template):
    pattern = r"(?P<word>\w+)(-)?"
    for text in ["ab-cd ef", "héllo wörld-", "", "--"]:
        assert P.re_sub(pattern, template, text) == re.subn(pattern, template, text)
        assert P.re_sub(pattern, template, text, 1) == re.subn(pattern, template, text, count=1)
        assert P.re_expand(pattern, text, template) == (
            m.expand(template) if (m := re.search(pattern, text)) else None)


@pytest.mark.parametrize(
    "template, exc_type",
    [(r"\g<x", ValueError), (r"\g<>", ValueError), (r"\g", ValueError), (r"\q", ValueError),
     (r"\3", ValueError), (r"\g<3>", ValueError), (r"\g<1a>", ValueError), (r"\g<-1>", ValueError),
     ("ab\\", ValueError), (r"\g<nope>", IndexError), (r"\400", ValueError)],
)
def test_sub_template_errors(template, exc_type):
    pattern = r"(?P<word>\w+)(-)?"
    with pytest.raises(exc_type) as ours:
        P.re_sub(pattern, template, "ab")
    with pytest.raises((re.error, IndexError)) as host:
        re.sub(pattern, template, "ab")
    if exc_type is IndexError:
        assert str(ours.value) == str(host.value)
    else:
        assert str(ours.value) == f"invalid replacement template: {host.value}"


def test_sub_with_function():
    pattern = r"(\w)(\w*)"
    text = "héllo wörld, x"

    def fn(group0, info):
        spans, _, groups, _ = info
        return f"{groups[0].upper()}{groups[1]}@{spans[0][0]}"

    expected = re.sub(pattern, lambda m: fn(m.group(0), py_info(m)), text)
    assert P.re_sub_fn(pattern, fn, text) == expected
    assert P.re_sub_fn(pattern, fn, text, 1) == re.sub(pattern, lambda m: fn(m.group(0), py_info(m)),
                                                       text, count=1)
    with pytest.raises(ZeroDivisionError):
        P.re_sub_fn(pattern, lambda g, i: 1 / 0, text)
    with pytest.raises(TypeError):
        P.re_sub_fn(pattern, lambda g, i: 5, text)


def test_for_each_stops_when_told():
    assert P.re_for_each_spans(r"\w", "abcdef", 0, 2) == [((0, 1),), ((1, 2),)]


def test_findall_with_several_groups_needs_the_group_form():
    with pytest.raises(ValueError, match="findall_groups"):
        P.re_findall_flat(r"(a)(b)", "ab")
    assert P.re_findall(r"(a)(b)|(c)", "abc") == re.findall(r"(a)(b)|(c)", "abc")


@pytest.mark.parametrize(
    "pattern, flags",
    [(r"(?i)a", 0), (r"(?im)a(?s:b)", 0), (r"(?x)a b", re.I), (r"(?P<a>x)(y)(?P<b>z)", 0),
     (r"(?u)x", re.M | re.S), (r"a", re.U), (r"(?:(?P<é>x)|(?P<_1>y))", 0)],
)
def test_flags_and_group_index(pattern, flags):
    rx = re.compile(pattern, flags)
    got_flags, groups, groupindex, _ = P.re_info(pattern, flags)
    assert (got_flags, groups, groupindex) == (rx.flags, rx.groups, dict(rx.groupindex))


INVALID = [
    "(", ")", "a)", "[a", "[", "a**", "a*??", "*a", "a|*", "\\", r"\h", r"\z", r"\G", r"\x4", r"\xg1",
    r"\u12", r"\U00110000", r"[\U00110000]", r"[\u12]", "(?P<1a>x)", "(?P<a>x)(?P<a>y)", "(?P=b)",
    r"(a)\2", r"(a\1)", "(?<x)", "(?P", "(?Px)", "(?", "x(?i)", "(a(?i))", "(?z)", "(?i-i:a)", "[z-a]",
    r"[\d-z]", r"[a-\d]", "a{3,2}", "(?(0)a)", "(?(2)a)(b)", "(?(1)a|b|c)(x)", "(?(x)a)", "(?(1a)a)",
    "(?#abc", r"\400", r"[\400]", r"[\8]", r"[\B]", "(?L)a", "(?-x", "(?i", "(?i-", "(?-", "(?ix-y:a)",
    "a{,3}{2}", "^*", r"\b+", "(?<=a*)b", "(?<=a|bc)d", "(?<=(?:a|bc))d", "(?<=(a)\\1)b", "(?P<a",
    "(?P<>x)", "(?P=)", "(?(", "x{2}{3}", "a+++", "(?<", "(?<a>x)", r"\8", "[a-",
]


@pytest.mark.parametrize("pattern", INVALID, ids=repr)
def test_invalid_patterns_raise_value_error_like_host(pattern):
    with pytest.raises(re.error) as host:
        re.compile(pattern)
    with pytest.raises(ValueError) as ours:
        P.re_search(pattern, "abc")
    err = host.value
    if err.pos is None:  # found by the host's compiler, which gives no position
        assert str(ours.value).startswith(f"invalid regular expression: {err.msg} at position ")
    else:
        assert str(ours.value) == f"invalid regular expression: {err.msg} at position {err.pos}"


@pytest.mark.parametrize(
    "pattern, flags, message",
    [
        (r"\N{EM DASH}", 0, r"named Unicode escapes (\N{...}) are not supported at position 0"),
        (r"[\N{EM DASH}]", 0, r"named Unicode escapes (\N{...}) are not supported at position 1"),
        (r"(?a)\w", 0, "ASCII-only matching (the 'a' flag) is not supported at position 2"),
        (r"\w", re.A, "ASCII-only matching (re.ASCII) is not supported"),
        (r"a{70000}", 0, "the repetition number is too large (at most 65535) at position 1"),
    ],
)
def test_unsupported_constructs_are_refused_clearly(pattern, flags, message):
    with pytest.raises(ValueError) as info:
        P.re_search(pattern, "x", flags)
    assert str(info.value) == f"invalid regular expression: {message}"


def host_outcome(fn):
    """('ok', value) or ('error', message) of a host call, its warnings silenced."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return "ok", fn()
        except re.error as e:
            return "error", f"{e.msg} at position {e.pos}"
        except IndexError as e:
            return "index", str(e)


# Group references and names whose reading changed between host versions
# (3.11 reads a group number with int(), with a DeprecationWarning; 3.12 on
# takes ASCII digits only) or that hang on the host's identifier rules.
@pytest.mark.parametrize(
    "pattern",
    ["(a)(?(١)b)", "(a)(?(+1)b)", "(a)(?(1_0)b)", "(a)(?( 1)b|c)", "(a)(?(1 )b)", "(a)(?(-0)b)",
     "(a)(?(٠١)b|c)", "(a)(?(1__0)b)", "(a)(?(_1)b)", "(a)(?(+)b)", "(?(99999999999999999999)a)",
     "(?(0001)a)(b)", "(?P<١>a)", "(?P<a١>a)", "(?P<ﬀ>x)", "(?P<ℌ>x)(?P=ℌ)", "(?P<·>x)", "(?P<a·>x)",
     "(?P<x>a)(?(ℌ)x)", "(?P<é>a)(?(é)b)"],
    ids=repr,
)
def test_group_references_read_as_the_host_reads_them(pattern):
    def ours():
        try:
            return "ok", P.re_info(pattern)[:3]
        except ValueError as e:
            return "error", str(e).removeprefix("invalid regular expression: ")
    host = host_outcome(lambda: (lambda r: (r.flags, r.groups, dict(r.groupindex)))(re.compile(pattern)))
    assert ours() == host


@pytest.mark.parametrize(
    "template",
    [r"\g<١>", r"\g<+1>", r"\g<1_0>", r"\g< 1>", r"\g<-0>", r"\g<٠>", r"\g<99999999999999999999>",
     r"\g<ℌ>", r"\g<1_>", r"\g<ﬀ>"],
)
def test_template_group_numbers_read_as_the_host_reads_them(template):
    pattern = r"(?P<ℌ>a)(b)?"
    def ours():
        try:
            return "ok", P.re_sub(pattern, template, "ab")
        except ValueError as e:
            return "error", str(e).removeprefix("invalid replacement template: ")
        except IndexError as e:
            return "index", str(e)
    assert ours() == host_outcome(lambda: re.subn(pattern, template, "ab"))


@pytest.mark.parametrize("pattern", ["(?t)a", "(?it)a", "(?t:a)", "(?-t:a)", "(?i-t:a)", "(?x-t:a)"])
def test_template_flag_is_refused_or_unknown_as_on_the_host(pattern):
    # Hosts that know the 't' flag accept it (unsupported here); later ones
    # refuse it as an unknown flag, and so does the engine then.
    kind, message = host_outcome(lambda: re.compile(pattern))
    with pytest.raises(ValueError) as ours:
        P.re_search(pattern, "a")
    if kind == "error":
        assert str(ours.value) == f"invalid regular expression: {message}"
    else:
        assert "flag" in str(ours.value)


def test_locale_flag_is_refused_like_host():
    with pytest.raises(ValueError, match="cannot use LOCALE flag with a str pattern"):
        P.re_search("a", "a", re.L)


# A str holding lone surrogates is matched as the host matches it: each is
# one character, no word, digit, space or cased letter.
@pytest.mark.parametrize("pattern, flags", [
    (r"\w+", 0), (r"(.)(.)", 0), (r"\s", 0), (r"[^a-z ]+", 0), (r"d.$", 0), (r"\W", re.I), (r"\b\w", 0),
    (r"[a-z]+|.", re.S), (r"(?i)AB.", 0), ("\ud800", 0), (r"\udfff|d", 0), (r"[\ud800-\udbff]+", 0),
    (r"[^\ud800 ]+", 0), ("[\udc00-\udfff]", re.I),
])
@pytest.mark.parametrize("text", ["ab\ud800c d\udfff", "\udc00", "x\ud83d\ude00y \ud83d z", "\ud800\udc00\U0001F600"])
def test_lone_surrogates_match_as_in_the_host(pattern, flags, text, class_form):
    assert_same_everywhere(pattern, flags, text)


def test_argument_types_are_checked():
    with pytest.raises(TypeError, match="pattern must be str"):
        P.re_search(b"a", "a")
    with pytest.raises(TypeError, match="text must be str"):
        P.re_search("a", b"a")


@pytest.mark.parametrize(
    "text",
    ["", "plain", "a.b*c?d+e(f)g[h]i{j}k|l^m$n\\o", "-&~# \t\n\r\v\f", "é東😀\x00", "'\"`@%=!<>,;:/_"],
)
def test_escape(text):
    assert P.re_escape(text) == re.escape(text)
    assert P.re_fullmatch(P.re_escape(text), text)[0][0] == (0, len(text))


# Random texts over an alphabet with the troublesome characters in it.
ALPHABET = "aAbB_x1٣ \t\n\x1c\u180e\u00a0éÉıİßſ()\"\\/{}:-.;="
texts = st.text(alphabet=ALPHABET, max_size=40)

ENGINE_PATTERNS = [
    r"\b\w+\b", r"[A-Z][a-z]+", r"(\w+)\s*\(", r"\s+", r"def\s+(\w+)", r"/[\w/{}:-]+",
    r'"(?:[^"\\]|\\.)*"', r"(?i)[a-zß]+", r"\S+", r"(?m)^\s*(\w*)$", r"[^\s/]+", r"(\w)(\W)?",
    r"x*", r"\b", r"(?P<k>\w+)=(?P<v>[^;]*);?", r"\d+|\w", r"(?i)ı|i",
]


@settings(max_examples=150, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
@given(text=texts, pattern=st.sampled_from(ENGINE_PATTERNS))
def test_engine_patterns_on_random_texts(pattern, text, class_form):
    assert_same_everywhere(pattern, 0, text)


@settings(max_examples=200, deadline=None)
@given(text=st.text(max_size=30))
def test_escape_on_random_texts(text):
    assert P.re_escape(text) == re.escape(text)


# Random patterns from a small grammar, to shake out translation slips.
# Two corners where the engines differ and no rewriting bridges them (see
# regex.h) are kept out of the full comparison:
#   - bounded repeats ({m,n}) of a group that can match the empty string are
#     not generated (Python stops repeating after an empty iteration, PCRE2
#     does not for bounded repeats, so even whole matches can differ);
#   - a capture inside a repeated group may keep, in Python, the text of an
#     iteration that was backtracked away; for such patterns only whole
#     matches are compared.
ATOMS = ["a", "b", "é", "ı", " ", ".", r"\w", r"\W", r"\s", r"\S", r"\d", "[ab]", "[^a ]", r"[\s\d]",
         r"[^\S\n]", "[a-cé]", r"\n", r"\.", "(?i:a)"]
ASSERTIONS = ["^", "$", r"\b", r"\B", r"\Z", "(?:)"]
QUANTIFIERS = ["", "", "", "*", "+", "?", "{,2}", "{1,2}", "*?", "+?", "{2}"]


def _nullable(q):
    return q[:1] in ("*", "?") or q.startswith("{,")


def _patterns():
    # Nodes are (pattern, can match empty, holds a group, repeated group
    # holds a capture, is an alternation); an alternation is wrapped in
    # (?:...) before it is concatenated.
    leaf = st.one_of(
        st.builds(lambda a, q: (a + q, _nullable(q), False, False, False),
                  st.sampled_from(ATOMS), st.sampled_from(QUANTIFIERS)),
        st.builds(lambda a: (a, True, False, False, False), st.sampled_from(ASSERTIONS)),
    )

    def unit(node):
        return f"(?:{node[0]})" if node[4] else node[0]

    def concat(a, b):
        return unit(a) + unit(b), a[1] and b[1], a[2] or b[2], a[3] or b[3], False

    def alternation(a, b):
        return f"{a[0]}|{b[0]}", a[1] or b[1], a[2] or b[2], a[3] or b[3], True

    def group(inner, q, capture):
        text, nullable, has_group, loose, _ = inner
        if nullable and q.startswith("{"):
            q = ""
        has_group = has_group or capture
        loose = loose or (q not in ("", "?") and has_group)
        opener = "(" if capture else "(?:"
        return f"{opener}{text}){q}", nullable or _nullable(q), has_group, loose, False

    def extend(inner):
        return st.one_of(
            st.builds(concat, inner, inner),
            st.builds(alternation, inner, inner),
            st.builds(lambda a, q: group(a, q, True), inner, st.sampled_from(QUANTIFIERS)),
            st.builds(lambda a, q: group(a, q, False), inner, st.sampled_from(["", "*", "?", "+", "{,2}"])),
            st.builds(lambda a: (f"(?={a[0]})", True, a[2], a[3], False), inner),
        )

    return st.recursive(leaf, extend, max_leaves=6).map(lambda node: (node[0], node[3]))


def assert_same_whole_matches(pattern, flags, text):
    rx = re.compile(pattern, flags)
    ctx = f"pattern={pattern!r} flags={flags} text={text!r}"
    for ours, host in ((P.re_search, rx.search), (P.re_match, rx.match), (P.re_fullmatch, rx.fullmatch)):
        got = ours(pattern, text, flags)
        m = host(text)
        assert (got and got[0][0]) == (m and m.span()), ctx
    assert [s[0] for s in P.re_finditer_spans(pattern, text, flags)] == [m.span() for m in rx.finditer(text)], ctx
    assert P.re_sub(pattern, r"<\g<0>>", text, 0, flags) == rx.subn(r"<\g<0>>", text), ctx


@settings(max_examples=300, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
@given(generated=_patterns(), text=st.text(alphabet="abéıI \n1_.\u0345ͅΙ٣", max_size=12),
       flags=st.sampled_from([0, re.I, re.M, re.S]))
def test_random_patterns(generated, text, flags, class_form):
    pattern, loose_captures = generated
    if loose_captures:
        assert_same_whole_matches(pattern, flags, text)
    else:
        assert_same_everywhere(pattern, flags, text)
