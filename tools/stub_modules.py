"""The engine's extension modules and their type stubs.

    python3 tools/stub_modules.py list        # the dotted names of the built modules
    python3 tools/stub_modules.py generate    # (re)writes every module's .pyi
    python3 tools/stub_modules.py allowlist   # what stubtest cannot compare

Run from the source tree after a build (`bash tools/test.sh`); the built
package in python/ is put first on the path, for this process and for the
generator it starts. A module's stub is python/<its path>.pyi, made by
pybind11-stubgen from the built module and then mended where the generator's
output is not a valid stub (enum members, unhashable classes).

The bindings take and answer plain Python objects, so the generator sees
every parameter and answer as typing.Any. The types come from the table in
tools/stub_types.py instead: each parameter by its name, or by the member's
own line there, and each answer by the member's line. `generate` names every
parameter or answer the table leaves open and then fails, after writing the
stubs: a new member or parameter needs its line in the table.

A new module gets its stub by `generate` after its first build; CI checks
every built module against its stub (tools/check_stubs.sh), so a module
without one fails.
"""
import contextlib
import enum
import io
import importlib
import importlib.machinery
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The folder holding the built package: the source tree's python/, or the
# copy a build for another interpreter keeps ($QUARRIN_PACKAGE_ROOT).
PACKAGE_ROOT = os.environ.get("QUARRIN_PACKAGE_ROOT") or os.path.join(ROOT, "python")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stub_types  # noqa: E402  (beside this file)


def load(module):
    """Imports `module`; a program module may print when loaded, which is not
    ours to show."""
    with contextlib.redirect_stdout(io.StringIO()):
        return importlib.import_module(module)


# Modules that are never loaded here. Loading the search self-check runs it:
# it writes a data folder into the working directory and removes it again,
# so nothing imports it except to run it. It has no member to compare; its
# stub is written by hand.
NOT_LOADED = {"quarrin_mcp.nimbrel.sorvik"}
EXTENSION_SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]


def built_modules():
    names = []
    for folder, _, files in os.walk(os.path.join(PACKAGE_ROOT, "quarrin_mcp")):
        for name in files:
            # Only this interpreter's: one tree may hold several builds.
            if name.endswith(EXTENSION_SUFFIX) and not name.startswith("lib"):
                rel = os.path.relpath(os.path.join(folder, name.split(".")[0]), PACKAGE_ROOT)
                names.append(rel.replace(os.sep, "."))
    return sorted(n for n in names if n not in NOT_LOADED)


def stub_path(module):
    return os.path.join(PACKAGE_ROOT, *module.split(".")) + ".pyi"


def mend(module, text):
    runtime = load(module)
    # An enum's members are plain assignments in a stub, without the
    # generator's private bookkeeping.
    for name, obj in vars(runtime).items():
        if isinstance(obj, type) and issubclass(obj, enum.Enum):
            head = re.search(r"^class %s\(.*\):\n" % re.escape(name), text, re.M)
            if head is None:
                continue
            end = re.compile(r"^\S", re.M).search(text, head.end())
            stop = end.start() if end else len(text)
            members = "".join("    %s = %r\n" % (m.name, m.value) for m in obj)
            text = text[:head.end()] + members + text[stop:]
    # The generator lists names the module never sets.
    text = re.sub(r"^__all__: list\[str\] = .*\n", "", text, flags=re.M)
    # A folder a module records at load time is the machine's, not its API.
    text = re.sub(r"^(\w+: str) = '/[^'\n]*'$", r"\1", text, flags=re.M)
    # A dataclass made at run time: its parameters' class is private.
    text = text.replace("dataclasses._DataclassParams", "typing.Any")
    text = dataclass_replace(text)
    # A class with __eq__ and no __hash__ is unhashable: say so as typeshed does.
    text = text.replace("    __hash__: typing.ClassVar[None] = None\n",
                        "    __hash__: typing.ClassVar[None]  # type: ignore[assignment]\n")
    return text


# A dataclass gains __replace__ (for copy.replace) from CPython 3.13 on: the
# stub says so under that version, whichever interpreter generated it.
REPLACE = ("    if sys.version_info >= (3, 13):\n"
           "        def __replace__(self, **changes: typing.Any) -> typing.Self:\n"
           "            ...\n")


def dataclass_replace(text):
    text = re.sub(r"^    def __replace__\(.*\n(?:        .*\n)*", "", text, flags=re.M)
    text = text.replace(REPLACE, "")
    text, count = re.subn(r"^(    __dataclass_params__: .*\n)", lambda m: m.group(1) + REPLACE, text, flags=re.M)
    if count and not re.search(r"^import sys$", text, re.M):
        text = text.replace("import typing\n", "import sys\nimport typing\n", 1)
    return text


def allowlist():
    """Objects whose stub cannot say what the runtime is: a pybind11 class's
    metaclass is pybind11's own, and the __new__ of an enum with a value
    type (a str enum) is the enum's."""
    names = []
    for module in built_modules():
        runtime = load(module)
        for name, obj in vars(runtime).items():
            if not isinstance(obj, type) or obj.__module__ != module:
                continue
            if type(obj).__name__ == "pybind11_type":
                names.append("%s.%s" % (module, name))
            elif issubclass(obj, enum.Enum) and obj._member_type_ is not object:
                names.append("%s.%s.__new__" % (module, name))
    return names


def generate():
    # The generator imports the modules in a process of its own: it gets the
    # built package first on its path too, whatever the caller's PYTHONPATH.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_ROOT, env.get("PYTHONPATH")) if p)
    open_spots = []
    for module in built_modules():
        subprocess.run([sys.executable, "-m", "pybind11_stubgen", module, "-o", PACKAGE_ROOT],
                       check=True, stdout=subprocess.DEVNULL, env=env)
        path = stub_path(module)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text, missing = stub_types.apply(module, mend(module, text))
        open_spots += missing
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        print(path)
    for key in stub_types.unused(built_modules()):
        print("note: tools/stub_types.py line %r matches no member" % key, file=sys.stderr)
    if open_spots:
        sys.exit("tools/stub_types.py has no type for:\n  " + "\n  ".join(open_spots))


def require_built():
    """Stops with what was looked for when nothing is built yet: every
    command needs the built modules."""
    if not built_modules():
        sys.exit("no built modules found: looked for quarrin_mcp modules ending in %s under %s; "
                 "build them first (bash tools/test.sh)" % (EXTENSION_SUFFIX, os.path.join(PACKAGE_ROOT, "quarrin_mcp")))


if __name__ == "__main__":
    sys.path.insert(0, PACKAGE_ROOT)
    if sys.argv[1:] not in (["list"], ["allowlist"], ["generate"]):
        sys.exit(__doc__)
    require_built()
    if sys.argv[1:] == ["list"]:
        print("\n".join(built_modules()))
    elif sys.argv[1:] == ["allowlist"]:
        print("\n".join(allowlist()))
    else:
        generate()
