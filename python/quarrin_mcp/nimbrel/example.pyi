"""
Nimbrel Local - Example Usage

This script demonstrates the core features of the local AI context storage system.
"""
from __future__ import annotations
from quarrin_mcp.nimbrel.api import LocalAPI
def main() -> None:
    """
    Runs the walk-through: the banner, the eleven steps over the data folder "./.nimbrel_example" for the agent "demo-agent", and the closing lines. The first error ends the run and is raised to the caller.
    """
