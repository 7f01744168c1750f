"""
Benchmark-only timing loops of the engine's JSON reader, writer and conversions.
"""
from __future__ import annotations
import typing
def dump_parsed(text: typing.Any, form: typing.Any, repeat: typing.Any = 1) -> tuple[float, str]:
    """
    Parses `text` once, then writes it `repeat` times: (best seconds of one write, the text).
    """
def parse_only(text: typing.Any, repeat: typing.Any = 1) -> float:
    """
    Parses `text` into a core value `repeat` times (no Python objects): best seconds of one parse, not counting the freeing of the value.
    """
def time_from_python(obj: typing.Any, repeat: typing.Any = 1) -> float:
    """
    Converts `obj` to a core value `repeat` times: best seconds of one conversion.
    """
def time_to_python(text: typing.Any, repeat: typing.Any = 1) -> float:
    """
    Parses `text` once, then converts it to Python `repeat` times: best seconds of one conversion.
    """
