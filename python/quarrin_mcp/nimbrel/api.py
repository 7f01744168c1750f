"""Stand-in for the outside memory facade ``nimbrel.api.LocalAPI``.

The facade belongs to the host package, not to this engine. The walk-through
and the search self-check drive it; this small class gives them exactly the
operations and answer keys they rely on, each passed to one agent memory
interface (``Zindle``) over the data folder or to its storage
(``LocalDravik``), and nothing more.
"""
from quarrin_mcp.nimbrel.zindle import Zindle


class LocalAPI:
    """The memory operations of one data folder, for any number of agents."""

    def __init__(self, data_dir):
        """Opens (creating when missing) the memory storage at data_dir."""
        self._zindle = Zindle(data_dir)
        self._storage = self._zindle.store

    # Operations of the agent memory interface.

    def session_start(self, agent_id):
        """Starts (or restarts) the agent's session; the answer holds its session_id."""
        return self._zindle.session_start(agent_id)

    def add_memory(self, agent_id, memories):
        """Stores a list of memory maps; the answer holds count and entry_ids."""
        return self._zindle.add_memory(agent_id, memories)

    def search_memory(self, agent_id, query):
        """Keyword search of the agent's memories; the answer holds count and results."""
        return self._zindle.search_memory(agent_id, query)

    def auto_remember(self, agent_id, message):
        """Stores the facts the phrase rules find in a user message."""
        return self._zindle.auto_remember(agent_id, message)

    def list_dir(self, agent_id, path):
        """Lists a folder of the agent's virtual folder tree ("" is the root)."""
        return self._zindle.list_dir(agent_id, path)

    def get_agent_stats(self, agent_id):
        """Counts of the agent's memories, documents and checkpoints."""
        return self._zindle.get_agent_stats(agent_id)

    def get_context_answer(self, agent_id, question):
        """The memories that answer a question, as sources."""
        return self._zindle.get_context_answer(agent_id, question)

    def memory_summary(self, agent_id):
        """The agent's memories summarised by topic."""
        return self._zindle.memory_summary(agent_id)

    def export_memories(self, agent_id):
        """Everything stored for the agent, as one map that can be written as JSON."""
        return self._zindle.export_memories(agent_id)

    def session_end(self, agent_id, conversation_summary=None, key_points=None):
        """Ends the agent's session, saving a checkpoint of the conversation."""
        return self._zindle.session_end(
            agent_id, conversation_summary=conversation_summary, key_points=key_points)

    # Operations of the storage.

    def commit(self, agent_id, message):
        """Commits the agent's staged changes; the new commit's id, or None when nothing changed."""
        return self._storage.commit_state(agent_id, message)

    def history(self, agent_id, limit=10):
        """The agent's latest commits, newest first."""
        return self._storage.get_history(agent_id, limit=limit)

    def enable_vectors(self, enabled):
        """Turns the embedding of memories and the vector searches on or off."""
        self._storage.enable_vectors = enabled

    def get_vector_stats(self, agent_id):
        """The agent's vector count, dimension and cache size."""
        return self._storage.get_vector_stats(agent_id)

    def hybrid_search(self, agent_id, query):
        """Search by meaning and keywords together."""
        return _search_answer(self._storage.hybrid_search_memory(agent_id, query), "hybrid")

    def semantic_search(self, agent_id, query):
        """Search by meaning alone."""
        return _search_answer(self._storage.semantic_search_memory(agent_id, query), "semantic")


def _search_answer(results, search_type):
    return {"status": "OK", "results": results, "count": len(results), "search_type": search_type}
