"""The project's own tools tell what is wrong: the stub command before any
build, and the check of the installed package's file list."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import check_installed  # noqa: E402


@pytest.mark.parametrize("command", ["generate", "list", "allowlist"])
def test_the_stub_command_before_a_build_says_where_it_looked(tmp_path, command):
    (tmp_path / "quarrin_mcp").mkdir()
    (tmp_path / "quarrin_mcp" / "__init__.py").write_text("")
    env = dict(os.environ, QUARRIN_PACKAGE_ROOT=str(tmp_path))
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "stub_modules.py"), command],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode != 0
    assert "no built modules found" in done.stderr
    assert str(tmp_path / "quarrin_mcp") in done.stderr
    assert done.stdout == ""
    assert sorted(os.listdir(tmp_path / "quarrin_mcp")) == ["__init__.py"]  # nothing written


SO = ".cpython-311-x86_64-linux-gnu.so"


@pytest.mark.parametrize("files,problems", [
    # What a wheel should hold: each extension module with its stub, the
    # core library and Python modules without one.
    (["quarrin_mcp/__init__.py", "quarrin_mcp/py.typed", "quarrin_mcp/libquarrin_nimbrel_core.so",
      f"quarrin_mcp/plovis{SO}", "quarrin_mcp/plovis.pyi",
      f"quarrin_mcp/nimbrel/dravik{SO}", "quarrin_mcp/nimbrel/dravik.pyi",
      "quarrin_mcp-0.1.0.dist-info/RECORD"], []),
    # A stub shipped alone, as the benchmark helper's was.
    (["quarrin_mcp/__init__.py", "quarrin_mcp/_json_timing.pyi"],
     ["quarrin_mcp/_json_timing.pyi ships without its module"]),
    # A module without its stub, whatever its ABI tag.
    (["quarrin_mcp/__init__.py", "quarrin_mcp/nimbrel/x.abi3.so", "quarrin_mcp/nimbrel/y.so"],
     ["quarrin_mcp/nimbrel/x.abi3.so ships without its stub", "quarrin_mcp/nimbrel/y.so ships without its stub"]),
    # A stub beside a Python module or package is paired.
    (["quarrin_mcp/a.py", "quarrin_mcp/a.pyi", "quarrin_mcp/b/__init__.py", "quarrin_mcp/b.pyi"], []),
])
def test_the_installed_file_list_pairs_stubs_and_modules(files, problems):
    assert check_installed.unpaired(files) == problems


WAIT_CASES = [
    # (source line, whether the wait rule takes it)
    ("cv.wait(lock, [&] { return done; });", False),
    ("host_exit::marked_wait(lock, [&] { cv.wait(lock, [&] { return done; }); });", True),
    ("std::this_thread::sleep_for(pause);", False),
    ("host_exit::marked_wait([] { std::this_thread::sleep_for(pause); });", True),
    ("if (::flock(fd, LOCK_EX) == 0) return true;", False),
    ("if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;", True),  # no wait
    ("::flock(fd, LOCK_UN);", True),
    ("rc = curl_easy_perform(h);", False),
    ("if (!mu.try_lock_until(deadline)) return false;", False),
    ("worker.join();", False),
    ("::poll(fds, 1, -1);", False),
    ("run.wait();", True),  # a call that marks its own waits
    ("// cv.wait(lock) in a comment", True),
]


@pytest.mark.parametrize("line, clean", WAIT_CASES, ids=[c[0] for c in WAIT_CASES])
def test_the_wait_rule_fails_on_a_wait_outside_the_marking_helper(tmp_path, line, clean):
    source = tmp_path / "sample.cpp"
    source.write_text("void f() {\n  " + line + "\n}\n")
    done = subprocess.run(["bash", os.path.join(ROOT, "tools", "wait_rule.sh"), str(source)],
                          capture_output=True, text=True)
    assert done.returncode == (0 if clean else 1), done.stderr
    if not clean:
        assert f"{source}:2:" in done.stderr


def test_the_engine_keeps_the_wait_rule():
    done = subprocess.run(["bash", os.path.join(ROOT, "tools", "wait_rule.sh")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
