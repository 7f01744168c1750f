"""The core's Unicode tables agree with the host's str methods and
unicodedata on every code point, surrogates included."""
import sys
import unicodedata
from array import array

import pytest

from quarrin_mcp import _parity

ALL = range(sys.maxunicode + 1)
# Lone surrogates cannot be UTF-8 text, so string functions skip them.
TEXT_CODE_POINTS = [c for c in ALL if not 0xD800 <= c <= 0xDFFF]

# How the host answers each flag for one character.
HOST_FLAGS = {
    "space": str.isspace,
    "alnum": str.isalnum,
    "decimal": str.isdecimal,
    "digit": str.isdigit,
    "numeric": str.isnumeric,
    "alpha": str.isalpha,
    "upper": str.isupper,
    "lower": str.islower,
    "title": lambda c: unicodedata.category(c) == "Lt",
    "line_break": lambda c: len(("a" + c + "b").splitlines()) == 2,
    "printable": str.isprintable,
    "id_start": str.isidentifier,
    "id_continue": lambda c: ("a" + c).isidentifier(),
    "word": lambda c: c.isalnum() or c == "_",
}


@pytest.fixture(scope="module")
def properties():
    flags, categories, digits = _parity.unicode_properties(0, len(ALL))
    table = array("I")
    table.frombytes(flags)
    return table, categories, array("b", digits)


def test_tables_come_from_the_host_database():
    assert _parity.unicode_version() == unicodedata.unidata_version


@pytest.mark.parametrize("name", sorted(HOST_FLAGS))
def test_flag_matches_host_on_every_code_point(properties, name):
    table, _, _ = properties
    bit = _parity.unicode_flag_bits()[name]
    host = HOST_FLAGS[name]
    wrong = [hex(c) for c in ALL if bool(table[c] & bit) != host(chr(c))]
    assert wrong == []


def test_letters_are_exactly_the_letter_categories(properties):
    table, categories, _ = properties
    bit = _parity.unicode_flag_bits()["alpha"]
    names = _parity.unicode_category_names()
    letters = {"Lu", "Ll", "Lt", "Lm", "Lo"}
    assert all(bool(table[c] & bit) == (names[categories[c]] in letters) for c in ALL)


def test_numeric_flag_is_having_a_numeric_value(properties):
    table, _, _ = properties
    bit = _parity.unicode_flag_bits()["numeric"]
    wrong = [c for c in ALL if bool(table[c] & bit) != (unicodedata.numeric(chr(c), None) is not None)]
    assert wrong == []


def test_category_and_digit_value_match_unicodedata(properties):
    _, categories, digits = properties
    names = _parity.unicode_category_names()
    assert [c for c in ALL if names[categories[c]] != unicodedata.category(chr(c))] == []
    assert [c for c in ALL if digits[c] != unicodedata.digit(chr(c), -1)] == []


@pytest.mark.parametrize("cp, value", [(0x30, 0), (0x39, 9), (0x663, 3), (0xFF17, 7), (0xB2, -1), (0xBD, -1), (0x41, -1)])
def test_decimal_value(cp, value):
    assert _parity.decimal_value(cp) == value == unicodedata.decimal(chr(cp), -1)


def test_cased_flag_follows_its_definition(properties):
    # Cased is Lowercase, Uppercase or title-case; the host's islower and
    # isupper on one character are the first two.
    table, _, _ = properties
    bit = _parity.unicode_flag_bits()["cased"]
    wrong = [
        c for c in ALL
        if bool(table[c] & bit)
        != (chr(c).islower() or chr(c).isupper() or unicodedata.category(chr(c)) == "Lt")
    ]
    assert wrong == []


@pytest.mark.parametrize("method", ["lower", "upper"])
def test_case_mapping_of_every_code_point(method):
    # NUL between the characters keeps each one out of the others' context.
    text = "\0".join(map(chr, TEXT_CODE_POINTS))
    assert getattr(_parity, method)(text) == getattr(text, method)()


def test_final_sigma_context_of_every_code_point():
    # Around a capital sigma, each character is tried as the letter before
    # it, as something skipped after a cased letter, and as what follows it:
    # this pins the Cased and Case_Ignorable sets the host applies.
    parts = []
    for c in map(chr, TEXT_CODE_POINTS):
        parts.append(f"\0{c}\u03a3\0a{c}\u03a3\0a\u03a3{c}\0a\u03a3\u0301{c}")
    text = "".join(parts)
    assert _parity.lower(text) == text.lower()
