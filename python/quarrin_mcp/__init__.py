"""Local memory and code-context engine for AI coding agents.

The modules below this package are C++ extension modules built over one
shared core library; this package only gives them their import paths.
"""
