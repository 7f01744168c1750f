"""Reading an agent's records through the folder view, then deleting the
agent, leaves nothing of it in the process: no descriptor points into its
folder, the view answers as for a new agent, and the agent made again shows
only its new records."""
import pytest

from dravik_support import agent_dir, root, store  # noqa: F401  (fixtures)
from quarrin_mcp.nimbrel import plenth
from tamsel_support import descriptors_into

TYPE = "semantic"


def read_every_memory(view, agent):
    nodes = view.list_dir(agent, f"context/{TYPE}")
    for node in nodes:
        assert view.read_file(agent, node["path"]) is not None
    return nodes


@pytest.mark.parametrize("memories", [3, 50])
def test_delete_after_reading_through_the_view(store, root, memories):
    view = plenth.LocalPlenth(store)
    ids = [store.add_memory("a", f"memory {k} about the deploy script", memory_type=TYPE) for k in range(memories)]
    store.add_memory("b", "another agent's memory", memory_type=TYPE)
    nodes = read_every_memory(view, "a")
    assert len(nodes) == memories
    assert descriptors_into(agent_dir(root), wait=0)
    assert store.delete_agent("a")
    assert descriptors_into(agent_dir(root), aside_in=str(root)) == []
    assert view.list_dir("a", f"context/{TYPE}") == []
    assert all(view.read_file("a", node["path"]) is None for node in nodes)
    assert store.get_memory_by_id("a", ids[0]) is None
    # Made again: only the new record, under the same view.
    store.add_memory("a", "a fresh start", memory_type=TYPE)
    [again] = read_every_memory(view, "a")
    assert "a fresh start" in view.read_file("a", again["path"])["content"]
    assert len(read_every_memory(view, "b")) == 1
