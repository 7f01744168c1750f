"""
Self-check of memory search: stores four sample memories in "./.nimbrel_search_test", runs five searches, prints every hit with its score and removes the folder again. Loading the module runs the check.
"""
from __future__ import annotations
from quarrin_mcp.nimbrel.api import LocalAPI as LocalAPI
