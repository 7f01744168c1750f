"""Every extension module the package installs is the engine's code at the
host's end, binding and program modules alike, whichever a process loads
first: a thread the finalizing host ends inside one is parked, and the
host ends with the status it was asked for, as a pure-Python host does.

The modules are listed from the package's own files, so a module added
later that leaves the modules' common entry out fails here. Each case runs
in a child interpreter (tests/module_end_child.py, which describes them).
"""
import importlib.machinery
import os
import pathlib

import pytest

from host_child import HostChild

import quarrin_mcp

CHILD = str(pathlib.Path(__file__).with_name("module_end_child.py"))
PACKAGE = pathlib.Path(quarrin_mcp.__file__).resolve().parent
TIMEOUT = 300  # a hang guard: seconds a child may take at most
# What the engine writes for each thread the finalizing host ended inside it
# and that it parked (QUARRIN_TRACE_END set).
PARKED = "quarrin: a thread the host ended inside the engine was parked\n"


def installed_modules():
    """The dotted names of the extension modules in the package's folder,
    and the names of the other files there that end as a module's would
    (shared libraries that define no module's init function)."""
    suffixes = sorted(importlib.machinery.EXTENSION_SUFFIXES, key=len, reverse=True)
    modules, others = [], []
    for path in sorted(PACKAGE.rglob("*")):
        suffix = next((s for s in suffixes if path.name.endswith(s)), None)
        if suffix is None or not path.is_file():
            continue
        stem = path.name[:-len(suffix)]
        if b"\0PyInit_" + stem.encode() + b"\0" in path.read_bytes():
            modules.append(".".join((*path.parent.relative_to(PACKAGE.parent).parts, stem)))
        else:
            others.append(path.name)
    return modules, others


MODULES, OTHER_LIBRARIES = installed_modules()
# The programs, and how each runs: its loading runs it, or its main() does.
PROGRAMS = ["quarrin_mcp.nimbrel.crandle", "quarrin_mcp.nimbrel.mirrow", "quarrin_mcp.nimbrel.sorvik",
            "quarrin_mcp.nimbrel.trimbel", "quarrin_mcp.nimbrel.example"]


def short(name):
    return name.rsplit(".", 1)[-1]


class Child(HostChild):
    def __init__(self, folder, *args):
        env = dict(os.environ, QUARRIN_TRACE_END="1")
        env["PYTHONPATH"] = os.pathsep.join(p for p in (str(PACKAGE.parent), env.get("PYTHONPATH")) if p)
        # Without an embedding service, at once (the programs that store
        # memories ask for vectors).
        env["REMOTE_EMBEDDING_URL"] = "http://127.0.0.1:9/embed"
        super().__init__(CHILD, args, folder, env)

    def finish(self):
        return super().finish(TIMEOUT)

    def check(self, status, parked):
        assert self.proc.returncode == status, self.describe()
        self.check_no_crash()
        # Nothing here raises: no exception's report either.
        err = self.stderr()
        assert "Traceback" not in err, self.describe()
        if parked is not None:
            assert err.count(PARKED) == parked, self.describe()


def test_the_package_holds_its_modules_and_the_core_only():
    # The listing the tests below go through finds every module: the
    # programs among them, and nothing it cannot tell for a module but the
    # core library.
    assert set(PROGRAMS) <= set(MODULES), MODULES
    assert len(MODULES) > len(PROGRAMS), MODULES
    assert OTHER_LIBRARIES == ["libquarrin_nimbrel_core.so"]


@pytest.mark.parametrize("module", MODULES, ids=short)
def test_a_thread_the_host_ends_inside_any_module_is_parked(tmp_path, module):
    # The module is the first of the engine's the process loads, and its
    # thread is ended at the first host code its own code calls.
    child = Child(tmp_path, "first_call", module).finish()
    child.check(0, parked=1)


@pytest.mark.parametrize("module", MODULES, ids=short)
def test_an_unwind_nothing_parks_passes_through_a_modules_loading(tmp_path, module):
    # A thread ended while the host carries on is not the engine's to park:
    # its unwind goes through the module's loading, which neither swallows
    # it (an abort: "exception not rethrown") nor keeps the host from going on.
    child = Child(tmp_path, "unwound", module).finish()
    child.check(0, parked=0)
    assert child.lines() == [["carried on"]], child.describe()


@pytest.mark.parametrize("status", [0, 3])
@pytest.mark.parametrize("program", PROGRAMS, ids=short)
def test_a_program_printing_as_the_host_ends_keeps_the_status(tmp_path, program, status):
    # The program's thread is inside its own print, in a write that has not
    # returned, as the script ends, plainly or by sys.exit(3).
    child = Child(tmp_path, "program", program, str(status)).finish()
    child.check(status, parked=1)


@pytest.mark.parametrize("program", PROGRAMS, ids=short)
def test_a_program_running_while_another_thread_computes_at_the_end(tmp_path, program):
    # No stream holds the end up: the end's wait for the computing thread
    # keeps the host finalizing while the program's thread runs on, wherever
    # in the program that is. Several children, as where the host ends the
    # thread is a matter of timing.
    children = [Child(tmp_path / f"child{n}", "computing", program) for n in range(4)]
    for child in children:
        child.finish().check(0, parked=None)
