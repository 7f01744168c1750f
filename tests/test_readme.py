"""The README's Python start runs as it stands: its code blocks, in order, in a
child interpreter in a fresh folder, against the built modules, once without
an embedding service and once with the loopback one."""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import quarrin_mcp

PACKAGE_ROOT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def python_start_blocks():
    """The ```python blocks of the README's "Python start" section, in order."""
    text = README.read_text(encoding="utf-8")
    section = re.search(r"^## Python start\n(.*?)(?=^## )", text, re.M | re.S)
    assert section, "README.md has no Python start section"
    return re.findall(r"^```python\n(.*?)^```", section.group(1), re.M | re.S)


def run_block(code, cwd):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, PYTHONDONTWRITEBYTECODE="1",
               PYTHONIOENCODING="utf-8")
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True, encoding="utf-8", timeout=300)


def test_python_start_has_both_halves():
    blocks = python_start_blocks()
    assert len(blocks) == 2
    assert "Tamsel()" in blocks[0] and "LocalDravik()" in blocks[1]


@pytest.mark.parametrize("with_service", [False, True], ids=["no service", "loopback service"])
def test_python_start_runs(tmp_path, with_service, request):
    service = request.getfixturevalue("embedding_service") if with_service else None
    code, memory = python_start_blocks()

    done = run_block(code, tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:2] == ["File chunks stored. Count: 3", "File chunks stored. Count: 3"]
    hits = lines[2:-1]
    assert 1 <= len(hits) <= 3
    # The file that defines load_settings ranks first.
    assert re.fullmatch(r"[0-9.]+ demo/settings\.py", hits[0]), hits
    assert lines[-1] == "['settings'] app.py depends on 1 modules and is used by 0 modules"

    done = run_block(memory, tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "The deploy script is tools/deploy.sh"
    assert re.fullmatch(r"commit [0-9a-f]{64}", lines[1]), lines
    assert lines[2] == lines[1][len("commit "):][:12] + " First memories"
    assert len(lines) == 3
    export = json.loads((tmp_path / "memories.json").read_text(encoding="utf-8"))
    assert export["agent_id"] == "me"
    assert [m["content"] for m in export["memories"]] == [
        "The deploy script is tools/deploy.sh", "Alice reviews every database change"]

    # The data folders the README names, in the folder the blocks ran in.
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        ".nimbrel_coding", ".nimbrel_data", "demo", "memories.json"]
    assert (tmp_path / ".nimbrel_coding" / "agents" / "me").is_dir()
    assert (tmp_path / ".nimbrel_data" / "agents" / "me").is_dir()
    if service is not None:
        # Every chunk, the query and both memories went to the service.
        assert "Alice reviews every database change" in service.texts()
        assert "load the settings file" in service.texts()
