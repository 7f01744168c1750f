"""The memory interface behind a real MCP host: a stdio server offers every
operation as a tool, and a client session drives an agent's day through it,
checking each answer against a direct call over a twin root."""
import copy
import json
import os
import re
import sys

import anyio
import pytest

from mcp import ClientSession, StdioServerParameters, stdio_client
from quarrin_mcp.nimbrel import zindle

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zindle_mcp_server.py")
OPERATIONS = {"session_start", "session_end", "conversation_checkpoint", "add_memory", "search_memory",
              "list_memories", "memory_summary", "what_do_i_know", "get_agent_stats", "get_memory_hints", "list_dir",
              "read_file", "get_folder_stats", "export_memories", "import_memories", "auto_remember",
              "get_context_answer", "should_remember", "pre_response_check", "am_i_missing_something"}

DAY = [
    ("session_start", {"agent_id": "ag"}),
    ("add_memory", {"agent_id": "ag", "memories": [
        {"lossless_restatement": "Ann prefers green tea", "topic": "tea", "persons": ["Ann"]},
        {"lossless_restatement": "The build uses ninja", "keywords": ["build"]}]}),
    ("search_memory", {"agent_id": "ag", "query": "green tea please", "top_k": 3}),
    ("auto_remember", {"agent_id": "ag", "user_message": "My name is Ann and I like building tools"}),
    ("list_memories", {"agent_id": "ag", "limit": 10, "filter_person": "ann"}),
    ("memory_summary", {"agent_id": "ag"}),
    ("what_do_i_know", {"agent_id": "ag"}),
    ("list_dir", {"agent_id": "ag"}),
    ("list_dir", {"agent_id": "ag", "path": "context/semantic"}),
    ("read_file", {"agent_id": "ag", "path": "nowhere"}),
    ("get_folder_stats", {"agent_id": "ag"}),
    ("get_memory_hints", {"agent_id": "ag"}),
    ("get_context_answer", {"agent_id": "ag", "question": "tea"}),
    ("should_remember", {"message": "remember my project"}),
    ("pre_response_check", {"user_message": "what do you know?", "intended_response_topic": "tea"}),
    ("am_i_missing_something", {"about_to_say": "Green tea?", "agent_id": "ag"}),
    ("export_memories", {"agent_id": "ag"}),
    ("session_end", {"agent_id": "ag", "conversation_summary": "tea talk", "key_points": ["tea"]}),
    ("get_agent_stats", {"agent_id": "ag"}),
]

# Record ids, their 8-character prefixes in file names, and history hashes.
UUID = re.compile(r"[0-9a-f]{8}(-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]*)")
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d[:-]\d\d[:-]\d\d(\.\d+)?|(Session|Checkpoint)_[\d_]+")


def without_ids_and_times(value):
    text = json.dumps(value, sort_keys=False)
    return json.loads(TIME.sub("TIME", UUID.sub("ID", text)))


async def drive(root, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    params = StdioServerParameters(command=sys.executable, args=[SERVER, str(root)], env=env, cwd=str(cwd))
    answers = []
    async with stdio_client(params) as (read, write):
        async with ClientSession(read, write) as session:
            await session.initialize()
            tools = {tool.name for tool in (await session.list_tools()).tools}
            for name, arguments in DAY:
                result = await session.call_tool(name, arguments)
                assert not result.is_error, (name, result.content)
                answers.append(result.structured_content)
            exported = answers[[n for n, _ in DAY].index("export_memories")]
            imported = await session.call_tool("import_memories", {"agent_id": "other", "export_data": exported})
            answers.append(imported.structured_content)
            failed = await session.call_tool("session_start", {"agent_id": ""})
            after = await session.call_tool("should_remember", {"message": "i am here"})
    return tools, answers, failed, after


def test_an_agent_day_through_a_real_mcp_host(tmp_path, monkeypatch):
    served = tmp_path / "served"
    served.mkdir()
    tools, answers, failed, after = anyio.run(drive, served / "mem", served)

    assert OPERATIONS <= tools
    twin_dir = tmp_path / "twin"
    twin_dir.mkdir()
    monkeypatch.chdir(twin_dir)
    twin = zindle.Zindle(str(twin_dir / "mem"))
    direct = [getattr(twin, name)(**arguments) for name, arguments in DAY]
    exported = direct[[n for n, _ in DAY].index("export_memories")]
    # The storage stamps the entries it imports in place: import a copy.
    direct.append(twin.import_memories("other", copy.deepcopy(exported)))
    for (name, _), served_answer, direct_answer in zip(DAY + [("import_memories", {})], answers, direct):
        served_form, direct_form = without_ids_and_times(served_answer), without_ids_and_times(direct_answer)
        assert served_form == direct_form, (name, json.dumps(served_form), json.dumps(direct_form))
    assert failed.is_error and "session_start" in failed.content[0].text
    assert not after.is_error and after.structured_content["should_remember"] is True
