"""
Agent memory interface: sessions, adding and searching memories, listings and summaries, statistics and hints, folder access, export and import, auto-remember and advisory checks over one memory storage and its folder view.
"""
from __future__ import annotations
import os
import quarrin_mcp.nimbrel.dravik
import quarrin_mcp.nimbrel.plenth
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.plenth import LocalPlenth
import typing
class SessionContext:
    """
    The state of one open session of one agent, kept in memory only.
    """
    def __init__(self, agent_id: str, session_id: str, started_at: typing.Optional[str] = None, last_activity: typing.Optional[str] = None, working_memory: typing.Optional[list[dict[str, typing.Any]]] = None, recent_queries: typing.Optional[list[str]] = None, conversation_summary: str = '', key_points: typing.Optional[list[str]] = None) -> None:
        """
        A session of agent_id with session_id; started_at and last_activity default to the current local time, working_memory, recent_queries and key_points to new empty lists, conversation_summary to "".
        """
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The session as a dict: its fields, with working_memory_count in place of the working memory and only the last five recent queries.
        """
    @property
    def agent_id(self) -> str:
        """
        The agent's id.
        """
    @property
    def conversation_summary(self) -> str:
        """
        The session's conversation summary.
        """
    @conversation_summary.setter
    def conversation_summary(self, arg1: str) -> None:
        ...
    @property
    def key_points(self) -> list[str]:
        """
        The session's key points (a copy).
        """
    @key_points.setter
    def key_points(self, arg1: list[str]) -> None:
        ...
    @property
    def last_activity(self) -> str:
        """
        The time of the session's latest search (local time, ISO text).
        """
    @last_activity.setter
    def last_activity(self, arg1: str) -> None:
        ...
    @property
    def recent_queries(self) -> list[str]:
        """
        The session's last ten queries, oldest first (a copy).
        """
    @recent_queries.setter
    def recent_queries(self, arg1: list[str]) -> None:
        ...
    @property
    def session_id(self) -> str:
        """
        The session's id.
        """
    @property
    def started_at(self) -> str:
        """
        When the session started (local time, ISO text).
        """
    @started_at.setter
    def started_at(self, arg1: str) -> None:
        ...
    @property
    def working_memory(self) -> list[dict[str, typing.Any]]:
        """
        The memories loaded when the session started (a copy).
        """
    @working_memory.setter
    def working_memory(self, arg1: list[dict[str, typing.Any]]) -> None:
        ...
class Zindle:
    """
    The agent-facing memory interface over one LocalDravik storage (store) and one LocalPlenth folder view over it (fs), with at most one open session per agent id.
    """
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_data') -> None:
        """
        The memory interface over the storage root root_path (relative to the working directory).
        """
    def add_memory(self, agent_id: str, memories: list[dict[str, typing.Any]]) -> dict[str, typing.Any]:
        """
        Store each memory input of memories (a list of dicts) for agent_id, in order; its lossless_restatement is both content and restatement. Every input is checked before any is stored. Answers the new ids.
        """
    def am_i_missing_something(self, about_to_say: str, agent_id: typing.Optional[str] = None) -> dict[str, typing.Any]:
        """
        Warnings about about_to_say: a question, and agent_id's memories that a search for it finds.
        """
    def auto_remember(self, agent_id: str, user_message: str) -> dict[str, typing.Any]:
        """
        Extract the facts of user_message by the phrase rules (identity, preferences, work, dates, else a long message as conversation) and store them as memories of agent_id.
        """
    def conversation_checkpoint(self, agent_id: str, conversation_summary: str, key_points: typing.Optional[list[str]] = None) -> dict[str, typing.Any]:
        """
        Record a session checkpoint of conversation_summary and key_points for agent_id, with or without an open session. Answers the checkpoint id.
        """
    def export_memories(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The storage's export document of agent_id, unchanged.
        """
    def get_agent_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The storage's statistics of agent_id, unchanged.
        """
    def get_context_answer(self, agent_id: str, question: str) -> dict[str, typing.Any]:
        """
        The texts of agent_id's ten best matches for question, with their ids and first 100 characters of content as sources. The session is left alone.
        """
    def get_folder_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The folder view's statistics of agent_id, unchanged.
        """
    def get_memory_hints(self, agent_id: str) -> dict[str, typing.Any]:
        """
        Suggestions drawn from agent_id's statistics (no memories, more episodic than semantic, no checkpoints), with the statistics.
        """
    def import_memories(self, agent_id: str, export_data: dict[str, typing.Any], merge_mode: str = 'append') -> dict[str, typing.Any]:
        """
        Import the memories of export_data for agent_id through the storage (merge_mode "replace" empties the agent's memories and documents first); answers the storage's result, unchanged.
        """
    def list_dir(self, agent_id: str, path: str = '') -> dict[str, typing.Any]:
        """
        The folder view's listing of path ("" for the root folders) for agent_id, with its size.
        """
    def list_memories(self, agent_id: str, limit: int = 50, offset: int = 0, filter_topic: typing.Optional[str] = None, filter_person: typing.Optional[str] = None) -> dict[str, typing.Any]:
        """
        A page of agent_id's newest 2 x limit memories: those whose topic holds filter_topic and whose persons hold filter_person (case-insensitive), then positions offset to offset + limit - 1.
        """
    def memory_summary(self, agent_id: str, focus_topic: typing.Optional[str] = None, summary_length: str = 'medium') -> dict[str, typing.Any]:
        """
        A topic-grouped summary of agent_id's newest 100 memories that hold focus_topic; "medium" and "detailed" summary_length add up to three sample lines per topic.
        """
    def pre_response_check(self, user_message: str, intended_response_topic: str) -> dict[str, typing.Any]:
        """
        Reminders before answering user_message (a question about stored things, a correction). intended_response_topic has no effect.
        """
    def read_file(self, agent_id: str, path: str) -> dict[str, typing.Any]:
        """
        The virtual file at path of agent_id: status and path, then the file's content, metadata and type; {"status": "ERROR", "error": "File not found"} when there is none.
        """
    def search_memory(self, agent_id: str, query: str, top_k: int = 5, enable_reflection: bool = False) -> dict[str, typing.Any]:
        """
        The keyword matches of query among agent_id's memories, at most top_k, best first; the query is noted in the agent's open session. enable_reflection has no effect.
        """
    def session_end(self, agent_id: str, conversation_summary: typing.Optional[str] = None, key_points: typing.Optional[list[str]] = None) -> dict[str, typing.Any]:
        """
        Close the session of agent_id, first recording a session checkpoint of conversation_summary and key_points when a session is open and either is non-empty.
        """
    def session_start(self, agent_id: str, auto_pull_context: bool = True) -> dict[str, typing.Any]:
        """
        Open a new session for agent_id, replacing any open one; with auto_pull_context its working memory holds the agent's five newest memories.
        """
    def should_remember(self, message: str) -> dict[str, typing.Any]:
        """
        Whether message holds something worth remembering (identity, preference, an explicit ask, work), with the reasons and a confidence. Touches no storage.
        """
    def what_do_i_know(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The persons, topics and five most recent texts among agent_id's newest 50 memories.
        """
    @property
    def _sessions(self) -> dict[str, SessionContext]:
        """
        The open sessions by agent id (a new dict of the live session objects).
        """
    @property
    def fs(self) -> quarrin_mcp.nimbrel.plenth.LocalPlenth:
        """
        The LocalPlenth folder view over store.
        """
    @property
    def store(self) -> quarrin_mcp.nimbrel.dravik.LocalDravik:
        """
        The LocalDravik storage every memory operation goes through.
        """
def get_zindle(root_path: typing.Optional[typing.Union[str, os.PathLike[str]]] = None) -> Zindle:
    """
    The process-wide Zindle: a new one over root_path whenever it is non-empty text (it replaces the current one), otherwise the current one, created over "./.nimbrel_data" the first time (and, in a forked child that refuses the current one, over its root again).
    """
_zindle = None
