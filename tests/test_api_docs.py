"""help() on the engine's modules: every public class, method, property and
function has a docstring, and every parameter its real name."""
import contextlib
import importlib
import inspect
import io

import pytest

# The modules whose public API is documented; a module joins the list once
# every public member has its docstring. The search self-check
# (quarrin_mcp.nimbrel.sorvik) stays out: loading it runs it, writing and
# removing a folder of the working directory, and it has no member to document.
MODULES = [
    "quarrin_mcp.nimbrel.crandle",
    "quarrin_mcp.nimbrel.dravik",
    "quarrin_mcp.nimbrel.embedding",
    "quarrin_mcp.nimbrel.hurlen",
    "quarrin_mcp.nimbrel.mirrow",
    "quarrin_mcp.nimbrel.ostrel",
    "quarrin_mcp.nimbrel.plenth",
    "quarrin_mcp.nimbrel.vesker",
    "quarrin_mcp.nimbrel.zindle",
    "quarrin_mcp.nimbrel_coding.brovak",
    "quarrin_mcp.nimbrel_coding.corvane",
    "quarrin_mcp.nimbrel_coding.fennick",
    "quarrin_mcp.nimbrel_coding.quenlo",
    "quarrin_mcp.nimbrel_coding.ribwork",
    "quarrin_mcp.nimbrel_coding.skelby",
    "quarrin_mcp.nimbrel_coding.tamsel",
    "quarrin_mcp.nimbrel_coding.vontar",
    "quarrin_mcp.plovis",
]


def doc_text(obj):
    """The docstring without pybind11's signature lines."""
    lines = (inspect.getdoc(obj) or "").splitlines()
    name = getattr(obj, "__name__", "")
    return " ".join(l for l in lines if l.strip() and not l.startswith(name + "(")).strip()


def public_members(module):
    for name, obj in vars(module).items():
        if name.startswith("_"):
            continue
        if inspect.isclass(obj):
            if obj.__module__ != module.__name__:
                continue
            yield name, obj
            for attr, member in vars(obj).items():
                if attr.startswith("_") and attr != "__init__":
                    continue
                if isinstance(member, property) or callable(member) or isinstance(member, staticmethod):
                    yield f"{name}.{attr}", getattr(obj, attr) if not isinstance(member, property) else member
        elif callable(obj):
            yield name, obj


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_member_has_a_docstring_and_named_parameters(module_name):
    with contextlib.redirect_stdout(io.StringIO()):  # a program module may print when loaded
        module = importlib.import_module(module_name)
    undocumented = [name for name, obj in public_members(module) if not doc_text(obj)]
    unnamed = [name for name, obj in public_members(module) if "arg0" in (getattr(obj, "__doc__", "") or "")]
    assert undocumented == [] and unnamed == []
