"""The client rule texts and the table of the files that receive them."""
import re

import pytest

from quarrin_mcp import plovis
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

# attribute, client key, line count, how it begins, its last line, em dashes
TEXTS = [
    ("CURSOR_RULES", "cursor", 37, "---\n", "Even then, call `index_file` after making the edit.", 3),
    ("CLAUDE_RULES", "claude", 12, "\n## Quarrin MCP \u2014 MANDATORY\n",
     "Only exception: use built-in read when you need exact line numbers for a diff.", 1),
    ("GEMINI_RULES", "gemini", 12, "\n## Quarrin MCP \u2014 MANDATORY\n",
     "Only exception: use `view_file` when you need exact line numbers for a code edit.", 2),
    ("WINDSURF_RULES", "windsurf", 12, "\n## Quarrin MCP \u2014 MANDATORY\n",
     "Only exception: use built-in read when you need exact line numbers for a diff.", 1),
    ("COPILOT_RULES", "copilot", 11, "## Quarrin MCP \u2014 MANDATORY\n",
     "The only exception: use built-in file read when you need exact line numbers for applying a patch.", 2),
]

# key, path, rule-text attribute, mode, description
CLIENTS = [
    ("cursor", ".cursor/rules/quarrin.mdc", "CURSOR_RULES", "create", "Cursor rules (.cursor/rules/quarrin.mdc)"),
    ("claude", "CLAUDE.md", "CLAUDE_RULES", "append", "Claude instructions (CLAUDE.md)"),
    ("gemini", "GEMINI.md", "GEMINI_RULES", "append", "Gemini instructions (GEMINI.md)"),
    ("copilot", ".github/copilot-instructions.md", "COPILOT_RULES", "append",
     "GitHub Copilot instructions (.github/copilot-instructions.md)"),
    ("windsurf", ".windsurfrules", "WINDSURF_RULES", "append", "Windsurf rules (.windsurfrules)"),
]

# The engine's tools that every text tells the client to use.
TOOL_NAMES = ("search_codebase", "dependency_graph", "list_directory", "delta_update", "index_file", "cache_stats")
TOOL_PREFIX = "mcp_quarrinhub_"


def test_seven_attributes_in_order_and_nothing_callable():
    public = [name for name in vars(plovis) if not name.startswith("_")]
    assert public == ["CURSOR_RULES", "CLAUDE_RULES", "GEMINI_RULES", "WINDSURF_RULES", "COPILOT_RULES",
                      "CLIENT_RULES", "SUPPORTED_CLIENTS"]
    assert not any(callable(getattr(plovis, name)) for name in public)


@pytest.mark.parametrize("attribute, key, lines, start, last_line, dashes", TEXTS)
def test_rule_text_shape(attribute, key, lines, start, last_line, dashes):
    text = getattr(plovis, attribute)
    assert type(text) is str
    assert text.startswith(start)
    assert text.endswith(last_line + "\n") and not text.endswith("\n\n")
    assert text.count("\n") == lines
    assert "\r" not in text
    assert all(line == line.strip() for line in text.split("\n"))
    # Written as UTF-8, the em dash is the only character outside ASCII.
    encoded = text.encode("utf-8")
    assert encoded.count(b"\xe2\x80\x94") == dashes
    assert encoded.replace(b"\xe2\x80\x94", b"").isascii()
    # Every text names all of the engine's tools.
    cited = {name.removeprefix(TOOL_PREFIX) for name in re.findall(r"`([A-Za-z_/]+)`", text)}
    assert set(TOOL_NAMES) <= cited


def test_cursor_table_rule_and_copilot_prefixes():
    cursor_lines = plovis.CURSOR_RULES.split("\n")
    assert [len(run) for run in cursor_lines[13].strip("|").split("|")] == [8, 13, 10]
    assert cursor_lines[12] == "| Action | You MUST use | NOT this |"
    prefixed = re.findall(r"`" + TOOL_PREFIX + r"(\w+)`", plovis.COPILOT_RULES)
    assert prefixed == ["search_codebase", "dependency_graph", "list_directory", "delta_update", "cache_stats"]
    assert "`index_file`" in plovis.COPILOT_RULES
    assert TOOL_PREFIX not in "".join(getattr(plovis, attribute) for attribute, *_ in TEXTS[:4])


def test_client_table_rows_share_the_text_objects():
    assert type(plovis.CLIENT_RULES) is dict
    assert list(plovis.CLIENT_RULES) == [key for key, *_ in CLIENTS]
    for key, path, attribute, mode, description in CLIENTS:
        row = plovis.CLIENT_RULES[key]
        assert list(row) == ["path", "content", "mode", "description"]
        assert row == {"path": path, "content": getattr(plovis, attribute), "mode": mode, "description": description}
        assert row["content"] is getattr(plovis, attribute)


def test_supported_clients_is_a_list_in_table_order():
    assert type(plovis.SUPPORTED_CLIENTS) is list
    assert plovis.SUPPORTED_CLIENTS == ["cursor", "claude", "gemini", "copilot", "windsurf"]
    assert plovis.SUPPORTED_CLIENTS == list(plovis.CLIENT_RULES)


def test_cited_tools_are_operations_of_the_code_context_api():
    cited = set()
    for attribute, *_ in TEXTS:
        for name in re.findall(r"`(\w+)`", getattr(plovis, attribute)):
            if name.startswith(TOOL_PREFIX) or name in TOOL_NAMES:
                cited.add(name.removeprefix(TOOL_PREFIX))
    assert cited == set(TOOL_NAMES)
    for name in sorted(cited):
        assert callable(getattr(Tamsel, name, None)), name
