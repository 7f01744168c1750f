"""Local memory and code-context engine for AI coding agents.

The modules below this package are C++ extension modules built over one
shared core library; this package only gives them their import paths.
"""

import sys as _sys

# The engine mirrors its host's behaviour where CPython versions differ; it
# is tested under these versions only.
TESTED_PYTHONS = ((3, 11), (3, 12), (3, 13))
if _sys.implementation.name != "cpython" or tuple(_sys.version_info[:2]) not in TESTED_PYTHONS:
    import warnings as _warnings

    _warnings.warn(
        "quarrin_mcp is tested under CPython 3.11, 3.12 and 3.13 only; under %s %d.%d its answers "
        "may differ from this interpreter's own" % (_sys.implementation.name, *_sys.version_info[:2]),
        RuntimeWarning, stacklevel=2)
    del _warnings
del _sys
