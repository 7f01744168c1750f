"""A small MCP server over stdio that offers every operation of one memory
interface as a tool of the same name. Usage: zindle_mcp_server.py ROOT"""
import sys
from typing import Any

from mcp.server.mcpserver import MCPServer

from quarrin_mcp.nimbrel.zindle import Zindle

memory = Zindle(sys.argv[1])
server = MCPServer("zindle-test")


@server.tool()
def session_start(agent_id: str, auto_pull_context: bool = True) -> dict[str, Any]:
    """Open a session."""
    return memory.session_start(agent_id, auto_pull_context)


@server.tool()
def session_end(agent_id: str, conversation_summary: str | None = None,
                key_points: list[str] | None = None) -> dict[str, Any]:
    """Close a session."""
    return memory.session_end(agent_id, conversation_summary, key_points)


@server.tool()
def conversation_checkpoint(agent_id: str, conversation_summary: str,
                            key_points: list[str] | None = None) -> dict[str, Any]:
    """Record a checkpoint."""
    return memory.conversation_checkpoint(agent_id, conversation_summary, key_points)


@server.tool()
def add_memory(agent_id: str, memories: list[dict[str, Any]]) -> dict[str, Any]:
    """Store memories."""
    return memory.add_memory(agent_id, memories)


@server.tool()
def search_memory(agent_id: str, query: str, top_k: int = 5, enable_reflection: bool = False) -> dict[str, Any]:
    """Search memories."""
    return memory.search_memory(agent_id, query, top_k, enable_reflection)


@server.tool()
def list_memories(agent_id: str, limit: int = 50, offset: int = 0, filter_topic: str | None = None,
                  filter_person: str | None = None) -> dict[str, Any]:
    """List memories."""
    return memory.list_memories(agent_id, limit, offset, filter_topic, filter_person)


@server.tool()
def memory_summary(agent_id: str, focus_topic: str | None = None, summary_length: str = "medium") -> dict[str, Any]:
    """Summarise memories."""
    return memory.memory_summary(agent_id, focus_topic, summary_length)


@server.tool()
def what_do_i_know(agent_id: str) -> dict[str, Any]:
    """Persons, topics and recent texts."""
    return memory.what_do_i_know(agent_id)


@server.tool()
def get_agent_stats(agent_id: str) -> dict[str, Any]:
    """Storage statistics."""
    return memory.get_agent_stats(agent_id)


@server.tool()
def get_memory_hints(agent_id: str) -> dict[str, Any]:
    """Engagement hints."""
    return memory.get_memory_hints(agent_id)


@server.tool()
def list_dir(agent_id: str, path: str = "") -> dict[str, Any]:
    """List a virtual folder."""
    return memory.list_dir(agent_id, path)


@server.tool()
def read_file(agent_id: str, path: str) -> dict[str, Any]:
    """Read a virtual file."""
    return memory.read_file(agent_id, path)


@server.tool()
def get_folder_stats(agent_id: str) -> dict[str, Any]:
    """Folder statistics."""
    return memory.get_folder_stats(agent_id)


@server.tool()
def export_memories(agent_id: str) -> dict[str, Any]:
    """Export an agent's memories."""
    return memory.export_memories(agent_id)


@server.tool()
def import_memories(agent_id: str, export_data: dict[str, Any], merge_mode: str = "append") -> dict[str, Any]:
    """Import memories."""
    return memory.import_memories(agent_id, export_data, merge_mode)


@server.tool()
def auto_remember(agent_id: str, user_message: str) -> dict[str, Any]:
    """Remember facts of a message."""
    return memory.auto_remember(agent_id, user_message)


@server.tool()
def get_context_answer(agent_id: str, question: str) -> dict[str, Any]:
    """Context for a question."""
    return memory.get_context_answer(agent_id, question)


@server.tool()
def should_remember(message: str) -> dict[str, Any]:
    """Whether a message is worth remembering."""
    return memory.should_remember(message)


@server.tool()
def pre_response_check(user_message: str, intended_response_topic: str) -> dict[str, Any]:
    """Reminders before answering."""
    return memory.pre_response_check(user_message, intended_response_topic)


@server.tool()
def am_i_missing_something(about_to_say: str, agent_id: str | None = None) -> dict[str, Any]:
    """Warnings about a planned answer."""
    return memory.am_i_missing_something(about_to_say, agent_id)


if __name__ == "__main__":
    server.run("stdio")
