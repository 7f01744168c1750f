"""Which quarrin_mcp a benchmark measures, and its command line.

A checkout whose python/quarrin_mcp holds modules built for this interpreter
(`bash tools/test.sh` builds them there) is measured there; otherwise the
installed package (`python3 -m pip install .`) is. Importing this module
settles it, so a benchmark imports it before the package: without a build,
python/ holds only the package's sources and stubs, which would shadow the
installed package and fail to import, so it leaves the search path (also
when PYTHONPATH names it).
"""
import argparse
import importlib.machinery
import importlib.util
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DEV_TREE = ROOT / "python"
BUILD_COMMAND = "bash tools/test.sh"
INSTALL_COMMAND = "python3 -m pip install ."

DEVELOPMENT = any((DEV_TREE / "quarrin_mcp" / f"_parity{suffix}").is_file()
                  for suffix in importlib.machinery.EXTENSION_SUFFIXES)

EPILOG = (f"Measures the development build in {DEV_TREE / 'quarrin_mcp'}\n"
          f"when this checkout has one (`{BUILD_COMMAND}` makes it), else the installed\n"
          f"package (`{INSTALL_COMMAND}`); the first line printed names the one measured.")


def _is_dev_tree(entry):
    return os.path.realpath(entry or os.curdir) == os.path.realpath(DEV_TREE)


def _fail(message):
    """Ends the benchmark with `message`, as argparse names the program."""
    sys.exit(f"{os.path.basename(sys.argv[0])}: {message}")


sys.path[:] = [entry for entry in sys.path if not _is_dev_tree(entry)]
if DEVELOPMENT:
    sys.path.insert(0, str(DEV_TREE))
elif importlib.util.find_spec("quarrin_mcp") is None:
    _fail(f"quarrin_mcp is not installed and this checkout has no development build: "
          f"run `{INSTALL_COMMAND}` or `{BUILD_COMMAND}` first")


class _HelpFormatter(argparse.RawDescriptionHelpFormatter, argparse.ArgumentDefaultsHelpFormatter):
    """The docstring as written, and each argument's default."""


def argument_parser(doc):
    """A parser whose --help gives the benchmark's docstring (what it
    measures and prints), each argument's default and which package it
    measures."""
    return argparse.ArgumentParser(description=doc, epilog=EPILOG, formatter_class=_HelpFormatter)


def package_dir():
    """The folder of the package measured."""
    return Path(importlib.util.find_spec("quarrin_mcp").origin).parent


def announce(file=None):
    """Prints which package is measured: the first line a benchmark prints."""
    kind = "development build" if DEVELOPMENT else "installed"
    print(f"package: {package_dir()} ({kind})", file=file or sys.stdout, flush=True)


def development_module(name):
    """quarrin_mcp.<name>, which only a development build carries (the
    installed package leaves it out); without it the benchmark ends with a
    message saying how to build it."""
    if importlib.util.find_spec(f"quarrin_mcp.{name}") is None:
        _fail(f"needs quarrin_mcp.{name}, which only a development build of this checkout has "
              f"(the installed package leaves it out): run `{BUILD_COMMAND}` first")
    return importlib.import_module(f"quarrin_mcp.{name}")


def child_env(env=None):
    """`env` (default: this process's) for a child interpreter that must load
    the package measured here: python/ first on PYTHONPATH when that is the
    development build, and not on it otherwise."""
    env = dict(os.environ if env is None else env)
    entries = [os.path.abspath(e) for e in env.get("PYTHONPATH", "").split(os.pathsep) if e and not _is_dev_tree(e)]
    if DEVELOPMENT:
        entries.insert(0, str(DEV_TREE))
    if entries:
        env["PYTHONPATH"] = os.pathsep.join(entries)
    else:
        env.pop("PYTHONPATH", None)
    return env


def add_other_build(parser):
    """The --other option of a side-by-side benchmark: another build's
    package folder."""
    parser.add_argument("--other", help="package folder of the other build (holds quarrin_mcp); needed")


def other_build(parser, args):
    """The package folder --other names, checked (a usage error otherwise)."""
    if args.other is None:
        parser.error("--other is needed: the package folder of the build to compare with")
    if not (Path(args.other) / "quarrin_mcp").is_dir():
        parser.error(f"--other: no quarrin_mcp in {args.other}")
    return Path(args.other)
