"""A test's verdict does not depend on the tests run before it in the same
process: every test starts with the engine's process-wide instances empty
(conftest.py), and the suite can be run in reverse order, which one leg of
CI does. Each case runs pytest in a child over a small test file, with the
suite's own conftest.py as a plugin."""
import os
import subprocess
import sys

import pytest

import quarrin_mcp

TESTS = os.path.dirname(os.path.abspath(__file__))
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(quarrin_mcp.__file__)))

SLOTS = '''
from quarrin_mcp.nimbrel import embedding, hurlen, vesker, zindle


def slots():
    return [embedding._embedding_client_singleton, vesker._vesker, hurlen._retriever_singleton, zindle._zindle]


def test_fills_every_slot(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    zindle.get_zindle(str(tmp_path / "memory"))
    hurlen.get_retriever()
    assert None not in slots()


def test_then_finds_every_slot_empty():
    assert slots() == [None, None, None, None]
'''


def run_pytest(folder, source, *args, order=None):
    (folder / "test_sample.py").write_text(source)
    env = {k: v for k, v in os.environ.items() if k != "QUARRIN_TEST_ORDER"}
    if order is not None:
        env["QUARRIN_TEST_ORDER"] = order
    env["PYTHONPATH"] = os.pathsep.join(p for p in (TESTS, PACKAGE_PARENT, env.get("PYTHONPATH")) if p)
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "conftest", "-p", "no:cacheprovider",
                           "-p", "no:xdist", "-v", "-rA", *args, str(folder / "test_sample.py")],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=300)


def test_a_test_starts_with_every_process_wide_instance_empty(tmp_path):
    done = run_pytest(tmp_path, SLOTS)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "2 passed" in done.stdout, done.stdout


@pytest.mark.parametrize("order, expected", [
    (None, ["test_one", "test_two", "test_three"]),
    ("", ["test_one", "test_two", "test_three"]),
    ("reverse", ["test_three", "test_two", "test_one"]),
])
def test_the_order_setting_reverses_the_run(tmp_path, order, expected):
    source = "".join(f"def test_{name}():\n    pass\n\n\n" for name in ("one", "two", "three"))
    done = run_pytest(tmp_path, source, order=order)
    assert done.returncode == 0, done.stdout + done.stderr
    ran = [line.split("::")[1].split()[0] for line in done.stdout.splitlines() if line.startswith("PASSED ")]
    assert ran == expected, done.stdout


def test_an_unknown_order_is_refused(tmp_path):
    done = run_pytest(tmp_path, "def test_one():\n    pass\n", order="shuffled")
    assert done.returncode == 4, done.stdout + done.stderr  # pytest's usage error
    assert "QUARRIN_TEST_ORDER must be empty or reverse, not 'shuffled'" in done.stderr
