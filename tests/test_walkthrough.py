"""The README's walk-through runs end to end."""
import os
import runpy

import pytest

WALKTHROUGH = os.path.join(os.path.dirname(__file__), "..", "examples", "walkthrough.py")


def run_walkthrough(capsys):
    runpy.run_path(WALKTHROUGH, run_name="__main__")
    return capsys.readouterr().out


def test_walkthrough_runs(capsys):
    out = run_walkthrough(capsys)
    assert "chunked 3 files into" in out
    assert "code store: 3 files; __init__.py is fresh (cache_hit)" in out
    assert "builder: 0 chunk vectors of 0 dimensions; keywords of " in out  # no service in the tests
    assert "history: ['Index the second half', 'Index the first half of the chunks']" in out
    assert "search 'decode':" in out
    assert "api delta_update of json_decoder.py: 2 added, 0 removed, " in out
    assert "api cache report: 3 files, " in out and "'fresh': 3" in out
    assert "api timings: 3 indexings, 1 search" in out
    # The kinds of run it counts are told in words right below the counts.
    for kind in ("block", "mixed", "import", "assignment"):
        assert f'"{kind}" run' in "".join(out.splitlines()[1:5])


@pytest.mark.parametrize("endpoint, expected", [
    ("service", "query embedding: the service returned a vector of 8 dimensions"),
    # The test sandbox's endpoint is a closed loopback port: the call fails.
    ("closed", "query embedding: the service gave no vector (see the log above); "
               "zeros of the configured length"),
    ("unset", "embedding: skipped (set REMOTE_EMBEDDING_URL"),
])
def test_walkthrough_reports_the_vector_it_got(endpoint, expected, request, monkeypatch, capsys):
    if endpoint == "service":
        request.getfixturevalue("embedding_service")
    elif endpoint == "unset":
        # The walk-through looks only at REMOTE_EMBEDDING_URL; the engine's
        # client falls back to EMBEDDING_API_URL, kept on the closed port so
        # that no call goes out to the default host (whose name a resolver
        # can take seconds to refuse, once per chunk).
        monkeypatch.setenv("EMBEDDING_API_URL", os.environ["REMOTE_EMBEDDING_URL"])
        monkeypatch.delenv("REMOTE_EMBEDDING_URL")
    assert expected in run_walkthrough(capsys)
