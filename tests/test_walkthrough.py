"""The README's walk-through runs end to end."""
import os
import runpy
import sys


def test_walkthrough_runs(capsys):
    path = os.path.join(os.path.dirname(__file__), "..", "examples", "walkthrough.py")
    runpy.run_path(path, run_name="__main__")
    out = capsys.readouterr().out
    assert "chunked 3 files into" in out
    assert "code store: 3 files; __init__.py is fresh (cache_hit)" in out
    assert "builder: 0 chunk vectors of 0 dimensions; keywords of " in out  # no service in the tests
    assert "history: ['Index the second half', 'Index the first half of the chunks']" in out
    assert "search 'decode':" in out
