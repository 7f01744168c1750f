"""The two MCP diagnostics, run as the host runs them: each is loaded in a child
interpreter, against the real MCP package or a small fixture package that
shadows it, and compared with the same steps written as a plain script. Then
the positive counterpart of the import check: a real client session, with the
client names the installed package exports, against a memory server."""
import os
import pathlib
import subprocess
import sys
import textwrap

import anyio
import pytest
from mcp import ClientSession, StdioServerParameters, stdio_client

import quarrin_mcp
from mcp_reference import IMPORT_CHECK, LIST_SUBMODULES

PACKAGE_ROOT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
# The tests' stdio MCP server over one memory interface; its only argument is the root.
MEMORY_SERVER = str(pathlib.Path(__file__).resolve().parent / "zindle_mcp_server.py")

REFERENCE_WALK = "import pkgutil, mcp, mcp.types\n" + LIST_SUBMODULES + "list_submodules(mcp)\n"
REFERENCE_CHECK = IMPORT_CHECK

NAMES = ("FastMCP", "Context", "UserMessage", "SystemMessage")
# After the check: which of the four names the program keeps.
SHOW_BOUND = f"print('bound:', [n for n in {NAMES!r} if n in vars(__program__)])\n"


def run(code, tmp_path, fixture=None, site=True):
    """Runs `code` in a child interpreter with the built package importable and,
    when `fixture` maps file names to sources, that `mcp` package first on the
    path. Without `site`, the installed MCP package is out of reach too."""
    path = [PACKAGE_ROOT]
    if fixture is not None:
        root = tmp_path / "fixture"
        for name, source in fixture.items():
            file = root / "mcp" / name
            file.parent.mkdir(parents=True, exist_ok=True)
            file.write_text(textwrap.dedent(source))
        path.insert(0, str(root))
    work = tmp_path / "work"
    work.mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path), PYTHONDONTWRITEBYTECODE="1")
    args = [sys.executable] + ([] if site else ["-S"]) + ["-c", code]
    done = subprocess.run(args, cwd=work, env=env, capture_output=True, text=True)
    last_error_line = done.stderr.strip().splitlines()[-1] if done.stderr.strip() else ""
    return done.stdout, done.returncode, last_error_line


def program(name, then=""):
    return f"import quarrin_mcp.nimbrel.{name} as __program__\n{then}"


def reference(script, then=""):
    return f"import sys\n__program__ = sys.modules[__name__]\n{script}{then}"


def test_mirrow_matches_the_reference_walk_over_the_real_package(tmp_path):
    expected = run(REFERENCE_WALK, tmp_path)
    assert expected[1] == 0 and expected[0].startswith("mcp.")
    assert run(program("mirrow"), tmp_path) == expected


MIXED = {
    "__init__.py": "",
    "types.py": """\
        class UserMessage: pass
        class SystemMessage: pass
        message_count = 0
        """,
    # re-exports a message type and holds one name with the word in lower case
    "alpha.py": """\
        from mcp.types import UserMessage
        class MessageBox: pass
        lower_message = 1
        """,
    "broken.py": "raise ValueError('broken on purpose')\n",
    "empty.py": "x = 1\n",
    "sub/__init__.py": "",
    "sub/inner.py": "class InnerMessage: pass\n",
}
MIXED_OUTPUT = """\
mcp.alpha
  Found MessageBox in mcp.alpha
  Found UserMessage in mcp.alpha
mcp.broken
  Error importing mcp.broken: broken on purpose
mcp.empty
mcp.sub
mcp.sub.inner
  Found InnerMessage in mcp.sub.inner
mcp.types
  Found SystemMessage in mcp.types
  Found UserMessage in mcp.types
"""

# fixture package (None: no MCP package at all), what mirrow prints,
# whether it ends normally, the last line of its error report
MIRROW_CASES = {
    "listing and error lines": (MIXED, MIXED_OUTPUT, True, ""),
    "package missing": (None, "", False, "ModuleNotFoundError: No module named 'mcp'"),
    "types module missing": ({"__init__.py": "", "a.py": ""}, "", False,
                             "ModuleNotFoundError: No module named 'mcp.types'"),
    # the walk imports a subpackage itself: its error there ends the run
    "walk fails between modules": (
        {"__init__.py": "", "types.py": "", "a.py": "", "b/__init__.py": "raise RuntimeError('walk broke')\n",
         "c.py": ""},
        "mcp.a\nmcp.b\n  Error importing mcp.b: walk broke\n", False, "RuntimeError: walk broke"),
    "interruption passes the guard": (
        {"__init__.py": "", "types.py": "", "a.py": "raise KeyboardInterrupt\n", "b.py": ""},
        "mcp.a\n", False, "KeyboardInterrupt"),
    "exit request passes the guard": (
        {"__init__.py": "", "types.py": "", "a.py": "import sys; sys.exit(7)\n", "b.py": ""},
        "mcp.a\n", False, ""),
}


@pytest.mark.parametrize("fixture, output, ends_normally, error_line", MIRROW_CASES.values(), ids=MIRROW_CASES)
def test_mirrow_lines_and_failures(tmp_path, fixture, output, ends_normally, error_line):
    site = fixture is not None
    got = run(program("mirrow"), tmp_path, fixture, site)
    assert got == run(REFERENCE_WALK, tmp_path, fixture, site)
    stdout, returncode, last_error_line = got
    assert stdout == output
    assert (returncode == 0) == ends_normally
    assert last_error_line == error_line


def test_mirrow_lists_a_package_handed_to_it_again(tmp_path):
    fixture = {"__init__.py": "", "types.py": "class UserMessage: pass\n"}
    then = "import mcp\nprint('--')\n__program__.list_submodules(module=mcp)\n"
    stdout, returncode, _ = run(program("mirrow", then), tmp_path, fixture)
    assert returncode == 0
    assert stdout == "mcp.types\n  Found UserMessage in mcp.types\n--\nmcp.types\n  Found UserMessage in mcp.types\n"


FRAMEWORK = """\
    class FastMCP: pass
    class Context: pass
    """
TYPES = """\
    class UserMessage: pass
    class SystemMessage: pass
    """

# fixture package (None: the installed one; "missing": none at all), the start
# of what crandle prints, the names it keeps, the last line of its error report
CRANDLE_CASES = {
    "imports successful": (
        {"__init__.py": "", "server/__init__.py": "", "server/fastmcp.py": FRAMEWORK, "types.py": TYPES},
        "Imports successful\n", list(NAMES), ""),
    "installed release": (None, "Import failed: No module named 'mcp.server.fastmcp'", [], ""),
    "package missing": ("missing", "Import failed: No module named 'mcp'\n", [], ""),
    "system message missing": (
        {"__init__.py": "", "server/__init__.py": "", "server/fastmcp.py": FRAMEWORK,
         "types.py": "class UserMessage: pass\n"},
        "Import failed: cannot import name 'SystemMessage' from 'mcp.types' (", list(NAMES[:3]), ""),
    # a submodule that its package removed from its attributes is still found
    "name found among loaded modules": (
        {"__init__.py": "", "server/__init__.py": "",
         "server/fastmcp/__init__.py": "class FastMCP: pass\nfrom . import Context\ndel Context\n",
         "server/fastmcp/Context.py": "", "types.py": TYPES},
        "Imports successful\n", list(NAMES), ""),
    "other error ends the run": (
        {"__init__.py": "", "server/__init__.py": "", "server/fastmcp.py": FRAMEWORK,
         "types.py": "raise RuntimeError('types broke')\n"},
        "", None, "RuntimeError: types broke"),
}


@pytest.mark.parametrize("fixture, output_start, bound, error_line", CRANDLE_CASES.values(), ids=CRANDLE_CASES)
def test_crandle_outcomes(tmp_path, fixture, output_start, bound, error_line):
    site = fixture != "missing"
    fixture = fixture if isinstance(fixture, dict) else None
    got = run(program("crandle", SHOW_BOUND), tmp_path, fixture, site)
    assert got == run(reference(REFERENCE_CHECK, SHOW_BOUND), tmp_path, fixture, site)
    stdout, returncode, last_error_line = got
    assert stdout.startswith(output_start)
    if bound is None:
        assert returncode != 0 and stdout == ""
    else:
        assert returncode == 0
        assert stdout.endswith(f"\nbound: {bound!r}\n") and stdout.count("\n") == 2
    assert last_error_line == error_line


def test_crandle_keeps_the_loaded_objects_themselves(tmp_path):
    fixture = {"__init__.py": "", "server/__init__.py": "", "server/fastmcp.py": FRAMEWORK, "types.py": TYPES}
    then = textwrap.dedent("""\
        import mcp.server.fastmcp, mcp.types
        print(__program__.FastMCP is mcp.server.fastmcp.FastMCP, __program__.Context is mcp.server.fastmcp.Context,
              __program__.UserMessage is mcp.types.UserMessage, __program__.SystemMessage is mcp.types.SystemMessage)
        """)
    assert run(program("crandle", then), tmp_path, fixture) == ("Imports successful\nTrue True True True\n", 0, "")


# ---- The framework the host really has -------------------------------------------


async def one_client_session(root, cwd):
    """Starts the memory server as a child over stdio, lists its tools and
    makes one call."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, PYTHONDONTWRITEBYTECODE="1")
    params = StdioServerParameters(command=sys.executable, args=[MEMORY_SERVER, str(root)], env=env, cwd=str(cwd))
    async with stdio_client(params) as (read, write):
        async with ClientSession(read, write) as session:
            await session.initialize()
            tools = (await session.list_tools()).tools
            memory = {"lossless_restatement": "The diagnostics reached a real server", "keywords": ["diagnostics"]}
            result = await session.call_tool("add_memory", {"agent_id": "diag", "memories": [memory]})
    return tools, result


def test_a_real_client_session_over_stdio_lists_the_tools_and_calls_one(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    tools, result = anyio.run(one_client_session, tmp_path / "mem", work)

    by_name = {tool.name: tool for tool in tools}
    assert {"session_start", "add_memory", "search_memory", "list_dir", "read_file"} <= set(by_name)
    assert set(by_name["add_memory"].input_schema["required"]) == {"agent_id", "memories"}
    assert not result.is_error, result.content
    answer = result.structured_content
    assert answer["count"] == 1 and len(answer["entry_ids"]) == 1
    # The call reached the server's store: the new memory is on disk under its root.
    stored = "".join(p.read_text() for p in (tmp_path / "mem").rglob("*.json"))
    assert answer["entry_ids"][0] in stored and "The diagnostics reached a real server" in stored
