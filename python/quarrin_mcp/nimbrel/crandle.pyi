"""
Checks that the host's MCP package offers its server framework, its context object and the system and user message types.
"""
from __future__ import annotations
