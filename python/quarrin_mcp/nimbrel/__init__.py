"""The memory half: memory storage, the embedding client and the history store.

The package can also be reached by the bare name ``nimbrel`` (the programs
put the folder that holds it first on the module search path and import
``nimbrel.api``). Loaded under such a name, this file makes that name the
very same package and serves every ``nimbrel.X`` as ``quarrin_mcp.nimbrel.X``:
a second copy of a compiled module under a new name would be refused by the
binding layer (its types are already registered), and two copies of a
pure-Python module would hold two sets of classes.

``LocalDravik`` is exported lazily, so that importing the embedding client
does not load the storage.
"""
import importlib as _importlib
import sys as _sys

_PACKAGE = "quarrin_mcp.nimbrel"

if __name__ != _PACKAGE:
    _package = _importlib.import_module(_PACKAGE)
    _importlib.import_module(_PACKAGE + "._alias").serve(__name__, _package)
    # The import system hands the importer whatever sys.modules holds under
    # the name once this body ends, so the alias name now means the package.
    _sys.modules[__name__] = _package
else:
    def __getattr__(name):
        if name == "LocalDravik":
            from .dravik import LocalDravik

            globals()["LocalDravik"] = LocalDravik
            return LocalDravik
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

    def __dir__():
        return sorted(set(globals()) | {"LocalDravik"})
