"""Serves the memory package's submodules under another top-level name.

An import of ``<alias>.X`` is answered with the module ``quarrin_mcp.nimbrel.X``
itself (imported first when needed), so each submodule is initialised once
whichever name reaches it first.
"""
import importlib
import importlib.abc
import importlib.machinery
import importlib.util
import sys
import threading

_lock = threading.Lock()
_aliases = {}  # alias name -> real package name


class _SameModuleLoader(importlib.abc.Loader):
    """Loads an alias name as the already-imported module of the real name."""

    def __init__(self, real_name):
        self._real_name = real_name

    def create_module(self, spec):
        module = importlib.import_module(self._real_name)
        self._real_spec = module.__spec__
        return module

    def exec_module(self, module):
        # The real module has run its body under its own name already. The
        # import system has just set the alias spec as its __spec__: give the
        # module its own back (its name and file), so a reload or a look at
        # the module's origin still finds the real one.
        module.__spec__ = self._real_spec


class _AliasFinder(importlib.abc.MetaPathFinder):
    def find_spec(self, fullname, path=None, target=None):
        head, dot, rest = fullname.partition(".")
        real_package = _aliases.get(head)
        if real_package is None or not dot:
            return None
        real_name = real_package + "." + rest
        # None when no such submodule exists, so the import fails as usual.
        if importlib.util.find_spec(real_name) is None:
            return None
        return importlib.machinery.ModuleSpec(fullname, _SameModuleLoader(real_name))


_finder = _AliasFinder()


def serve(alias, package):
    """Makes `alias.X` import as `package.X` for every submodule X."""
    with _lock:
        _aliases[alias] = package.__name__
        if _finder not in sys.meta_path:
            sys.meta_path.insert(0, _finder)
