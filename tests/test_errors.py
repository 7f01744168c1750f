"""Core errors reach Python as the exceptions the behaviour names."""
import errno
import json
import logging

import pytest

from quarrin_mcp import _parity


@pytest.mark.parametrize(
    "kind, exc_type",
    [
        ("type", TypeError),
        ("value", ValueError),
        ("index", IndexError),
        ("zero", ZeroDivisionError),
        ("overflow", OverflowError),
        ("runtime", RuntimeError),
    ],
)
def test_plain_errors_keep_their_message(kind, exc_type):
    with pytest.raises(exc_type) as info:
        _parity.raise_error(kind, "bad thing")
    assert type(info.value) is exc_type
    assert str(info.value) == "bad thing"


def test_key_error_carries_the_key():
    with pytest.raises(KeyError) as info:
        _parity.raise_error("key", "missing-id")
    assert info.value.args == ("missing-id",)


@pytest.mark.parametrize(
    "kind, exc_type, number",
    [("os_enoent", FileNotFoundError, errno.ENOENT), ("os_eacces", PermissionError, errno.EACCES)],
)
def test_os_errors_become_the_matching_subclass(kind, exc_type, number):
    with pytest.raises(exc_type) as info:
        _parity.raise_error(kind, "/tmp/some file")
    assert info.value.errno == number
    assert info.value.filename == "/tmp/some file"


def test_json_decode_error_matches_the_host():
    with pytest.raises(json.JSONDecodeError) as info:
        _parity.raise_error("json", "Expecting value")
    e = info.value
    assert (e.msg, e.pos, e.lineno, e.colno) == ("Expecting value", 5, 1, 6)
    assert str(e) == "Expecting value: line 1 column 6 (char 5)"
    assert isinstance(e, ValueError)


@pytest.mark.parametrize(
    "args, message",
    [
        ((None, 1, [], {}), "text must be str, not NoneType"),
        ((b"x", 1, [], {}), "text must be str, not bytes"),
        (("x", "1", [], {}), "number must be a number, not str"),
        (("x", 1, (), {}), "items must be list, not tuple"),
        (("x", 1, [], []), "mapping must be dict, not list"),
    ],
)
def test_argument_checks_name_argument_and_kinds(args, message):
    with pytest.raises(TypeError) as info:
        _parity.check_args(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("number, expected", [(3.9, 3), (-3.9, -3), (True, 1), (7, 7), (-0.5, 0)])
def test_integer_arguments_truncate_toward_zero(number, expected):
    assert _parity.check_args("x", number, [], {})[1] == expected


def test_printed_lines_go_through_sys_streams(capsys):
    _parity.print_line("stderr", "[Embedding] hello")
    _parity.print_line("stdout", "out line")
    captured = capsys.readouterr()
    assert captured.err == "[Embedding] hello\n"
    assert captured.out == "out line\n"


def test_log_records_go_through_named_loggers(caplog):
    with caplog.at_level(logging.INFO, logger="quarrin.test"):
        _parity.log_message("quarrin.test", logging.WARNING, "[Vontar] failed")
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("quarrin.test", logging.WARNING, "[Vontar] failed")
    ]
