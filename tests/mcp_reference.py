"""The host programs the MCP diagnostics are compared with: the module
lister and the import check, as source text the tests run."""

# Prints each submodule's name, the names holding "Message" that it
# defines, and the error of one that fails to load.
LIST_SUBMODULES = """\
def list_submodules(module):
    for _, name, _ in pkgutil.walk_packages(module.__path__, module.__name__ + "."):
        print(name)
        try:
            loaded = __import__(name, fromlist=["*"])
            for attribute in dir(loaded):
                if "Message" in attribute: print(f"  Found {attribute} in {name}")
        except Exception as e: print(f"  Error importing {name}: {e}")
"""

IMPORT_CHECK = """\
try:
    from mcp.server.fastmcp import FastMCP, Context
    from mcp.types import UserMessage, SystemMessage
    print("Imports successful")
except ImportError as e:
    print(f"Import failed: {e}")
"""
