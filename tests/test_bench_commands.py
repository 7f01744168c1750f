"""Every benchmark runs as a user runs it, in a fresh copy of the checkout
(what a clone holds: sources only, no build) with the package under test
installed in a site folder of its own, as `pip install .` installs it
(without the development-only _json_timing): `--help` gives the usage and
runs nothing, a bad argument is a usage error, and the growth benchmark runs
at a tiny size against the installed package. Beside it, the same copy with
a development build in python/, which the benchmarks measure instead."""
import ast
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import quarrin_mcp

CHECKOUT = pathlib.Path(__file__).resolve().parents[1]
# The package this test run loads: the one under test.
PACKAGE = pathlib.Path(quarrin_mcp.__file__).resolve().parent
BENCHES = sorted(path.relative_to(CHECKOUT).as_posix() for path in CHECKOUT.glob("bench/*/bench_*.py"))
GROWTH = "bench/growth/bench_growth.py"
TINY_GROWTH = ("--files", "3", "--memories", "10")


def not_in_a_clone(folder, names):
    """What a clone does not hold: build products, environments, the
    programs' data folders (as CI's fresh copy leaves them out)."""
    top = pathlib.Path(folder) == CHECKOUT
    return [name for name in names
            if name == "__pycache__" or name.endswith(".so")
            or (top and (name in (".git", "build") or name.startswith((".venv", ".nimbrel"))))]


@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    """(clone, site, dev_clone): the fresh copy; the site folder holding the
    installed package; a second copy whose python/ holds a development build
    of the package under test."""
    root = tmp_path_factory.mktemp("user")
    clone, site, dev_clone = root / "clone", root / "site", root / "dev-clone"
    shutil.copytree(CHECKOUT, clone, ignore=not_in_a_clone)
    shutil.copytree(PACKAGE, site / "quarrin_mcp", ignore=shutil.ignore_patterns("_json_timing.*", "__pycache__"))
    shutil.copytree(clone, dev_clone)
    shutil.copytree(PACKAGE, dev_clone / "python" / "quarrin_mcp", dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("__pycache__"))
    assert not list((clone / "python").rglob("*.so"))
    return clone, site, dev_clone


def run(tree, bench, *args, path, scratch, flags=()):
    """`python3 <bench> <args>` in the copy `tree`, with the folders of `path`
    as PYTHONPATH (the host's own environment aside), in an empty working
    folder under `scratch` and with `scratch`/tmp as the temporary folder."""
    (scratch / "cwd").mkdir(exist_ok=True)
    (scratch / "tmp").mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(map(str, path)), PYTHONDONTWRITEBYTECODE="1",
               PYTHONIOENCODING="utf-8", TMPDIR=str(scratch / "tmp"))
    return subprocess.run([sys.executable, *flags, str(tree / bench), *args], cwd=scratch / "cwd", env=env,
                          capture_output=True, text=True, encoding="utf-8", timeout=600)


def left_behind(scratch):
    return sorted(p.relative_to(scratch).as_posix() for p in scratch.rglob("*") if p.is_file())


@pytest.mark.parametrize("bench", BENCHES)
def test_help_gives_usage_and_runs_nothing(trees, bench, tmp_path):
    clone, site, _ = trees
    done = run(clone, bench, "--help", path=[site], scratch=tmp_path)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    assert done.stdout.startswith(f"usage: {pathlib.Path(bench).name} [-h]"), done.stdout
    # What it measures and prints (its docstring), and which package it measures.
    summary = ast.get_docstring(ast.parse((CHECKOUT / bench).read_text(encoding="utf-8"))).splitlines()[0]
    assert summary in done.stdout
    assert "`python3 -m pip install .`" in done.stdout and "`bash tools/test.sh`" in done.stdout
    assert left_behind(tmp_path) == []


# Every benchmark refuses an option it does not have; those that take
# numbers or choices refuse one of the wrong kind.
BAD_ARGUMENTS = [(bench, ["--no-such-option"], "unrecognized arguments: --no-such-option") for bench in BENCHES] + [
    (GROWTH, ["--files", "many"], "argument --files: invalid int value: 'many'"),
    ("bench/memory/bench_memory.py", ["1000", "many"], "argument N: invalid int value: 'many'"),
    ("bench/processes/bench_processes.py", ["1.5"], "argument N: invalid int value: '1.5'"),
    ("bench/retrieval/bench_retrieval.py", ["--rounds"], "argument --rounds: expected one argument"),
    ("bench/store/bench_store.py", ["10", "2", "3"], "unrecognized arguments: 3"),
    ("bench/chunking/bench_chunking.py", ["one", "two"], "unrecognized arguments: two"),
    ("bench/regex/bench_regex.py", ["--form", "odd"], "argument --form: invalid choice: 'odd'"),
    ("bench/json/bench_json.py", ["--mb", "big"], "argument --mb: invalid float value: 'big'"),
    ("bench/keyword_queries/bench_keyword_queries.py", ["--sizes", "many"], "argument --sizes: invalid int value: 'many'"),
]


@pytest.mark.parametrize("bench,args,message", BAD_ARGUMENTS,
                         ids=[f"{bench} {' '.join(args)}" for bench, args, _ in BAD_ARGUMENTS])
def test_a_bad_argument_is_a_usage_error(trees, bench, args, message, tmp_path):
    clone, site, _ = trees
    done = run(clone, bench, *args, path=[site], scratch=tmp_path)
    assert done.returncode == 2, done.stderr
    assert done.stdout == ""
    assert done.stderr.startswith(f"usage: {pathlib.Path(bench).name}"), done.stderr
    assert f"{pathlib.Path(bench).name}: error: {message}" in done.stderr
    assert left_behind(tmp_path) == []


# Which package the growth benchmark measures: the installed one unless the
# copy has a development build, also when PYTHONPATH names the copy's
# python/ (sources only, which would not import).
@pytest.mark.parametrize("with_build,sources_on_path", [(False, False), (False, True), (True, False)],
                         ids=["installed", "installed, sources on PYTHONPATH", "development build"])
def test_growth_runs_against_the_package_there(trees, with_build, sources_on_path, tmp_path):
    clone, site, dev_clone = trees
    tree = dev_clone if with_build else clone
    path = [clone / "python", site] if sources_on_path else [site]
    done = run(tree, GROWTH, *TINY_GROWTH, path=path, scratch=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    if with_build:
        assert lines[0] == f"package: {dev_clone / 'python' / 'quarrin_mcp'} (development build)"
    else:
        assert lines[0] == f"package: {site / 'quarrin_mcp'} (installed)"
    assert lines[1] == "index_file, one file at a time, with no embedding service (3 standard library files)"
    assert re.fullmatch(r" +3 +[0-9.]+ +0 +[0-9.]+", lines[3]), lines
    assert lines[4].startswith("add_memory with vectors off")
    assert re.fullmatch(r" +10 +[0-9.]+ +[0-9.]+", lines[6]), lines
    assert len(lines) == 7, lines
    assert left_behind(tmp_path) == []  # its scratch roots are gone


def test_a_child_interpreter_loads_the_package_measured(trees, tmp_path):
    """The benchmarks that time a child interpreter give it the package they
    measure, whatever PYTHONPATH said."""
    clone, site, dev_clone = trees
    script = ("import subprocess, sys\n"
              "sys.path.insert(0, sys.argv[1])\n"
              "import bench_package\n"
              "print(bench_package.package_dir())\n"
              "subprocess.run([sys.executable, '-c', 'import quarrin_mcp; print(quarrin_mcp.__file__)'],"
              " env=bench_package.child_env(), check=True)\n")
    for tree, expected in ((clone, site / "quarrin_mcp"), (dev_clone, dev_clone / "python" / "quarrin_mcp")):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(clone / "python"), str(site)]))
        done = subprocess.run([sys.executable, "-c", script, str(tree / "bench")], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        assert done.stdout.splitlines() == [str(expected), str(expected / "__init__.py")]


# A benchmark that cannot run says what to do first, and runs nothing.
@pytest.mark.parametrize("bench,args,installed,message", [
    # The JSON benchmark's C++ timing loops are left out of the installed package.
    ("bench/json/bench_json.py", ["--mb", "0.01", "--repeat", "1"], True,
     "bench_json.py: needs quarrin_mcp._json_timing, which only a development build of this checkout has "
     "(the installed package leaves it out): run `bash tools/test.sh` first"),
    # No package anywhere (the interpreter run with -S, without its site packages).
    (GROWTH, TINY_GROWTH, False,
     "bench_growth.py: quarrin_mcp is not installed and this checkout has no development build: "
     "run `python3 -m pip install .` or `bash tools/test.sh` first"),
], ids=["json without a development build", "no package at all"])
def test_a_benchmark_that_cannot_run_says_what_it_needs(trees, bench, args, installed, message, tmp_path):
    clone, site, _ = trees
    done = run(clone, bench, *args, path=[site] if installed else [], scratch=tmp_path,
               flags=() if installed else ("-S",))
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr == message + "\n"
    assert "Traceback" not in done.stderr
    assert left_behind(tmp_path) == []


def test_the_json_benchmark_runs_on_a_development_build(trees, tmp_path):
    _, site, dev_clone = trees
    if not list(PACKAGE.glob("_json_timing.*.so")):
        pytest.skip("this build has no _json_timing (an instrumented build leaves it out)")
    done = run(dev_clone, "bench/json/bench_json.py", "--mb", "0.01", "--repeat", "1", path=[site], scratch=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == f"package: {dev_clone / 'python' / 'quarrin_mcp'} (development build)"
    assert lines[-1].startswith("goals (core at least 4x): ")
