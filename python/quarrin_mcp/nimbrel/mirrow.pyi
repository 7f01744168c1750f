"""
Lists every module of the host's MCP package with the names in it that contain "Message".
"""
from __future__ import annotations
import types
import typing
def list_submodules(module: types.ModuleType) -> None:
    """
    Prints the full name of every module below the package `module`, each followed by the names in it that contain "Message", or by the error that stopped its loading.
    """
