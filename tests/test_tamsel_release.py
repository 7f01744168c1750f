"""What the process keeps for an agent of the code half goes with the
agent's data: after a delete no descriptor points into its folder, and a
search in the same instance or a fresh one answers as for a new agent. The
retriever's word tables follow the chunks stored, however often a file is
indexed again with new names."""
import os

import pytest

from tamsel_support import AGENT, Tamsel, api, descriptors_into, write  # noqa: F401


def index_with_vectors(api, agent, *paths):
    """Indexes `paths` for `agent`; the loopback service gives each chunk
    its vector. Answers how many chunks the agent has."""
    for path in paths:
        api.index_file(agent, path)
    return sum(len(c["chunks"]) for c in api.store._load_agent_data(agent, "file_contexts"))


def names_found(api, agent, query):
    """The functions whose chunks a search finds (a function's inner
    blocks are named after it)."""
    return sorted({hit["chunk"]["name"].split(".")[0] for hit in api.search_codebase(agent, query, 10)["results"]})


@pytest.fixture
def indexed(api):
    """Two files of AGENT indexed, with vectors, searched once and read
    through every view, and a second agent beside it."""
    write("src/a.py", "def alpha_handler(x):\n    return beta_helper(x)\n")
    write("src/b.py", "def beta_helper(y):\n    return y\n")
    count = index_with_vectors(api, AGENT, "src/a.py", "src/b.py")
    assert api.vesker.get_stats(AGENT)["vector_count"] == count
    index_with_vectors(api, "other", "src/b.py")
    assert names_found(api, AGENT, "alpha_handler") == ["alpha_handler", "beta_helper"]
    api.store.find_importers(AGENT, "os")
    api.vesker.get_stats(AGENT)
    assert descriptors_into(agent_folder(api, AGENT), wait=0)
    return api


def agent_folder(api, agent):
    return os.path.join(str(api.store.root_path), "agents", agent)


DELETES = {
    "delete_agent_data": lambda t: t.store.delete_agent_data(AGENT),
    "invalidate all, clear, delete": lambda t: (t.invalidate_cache(AGENT, scope="all"),
                                                t.vesker.clear_vectors(AGENT),
                                                t.store.delete_agent_data(AGENT)),
}


@pytest.mark.parametrize("delete", DELETES.values(), ids=list(DELETES))
def test_a_deleted_agent_leaves_no_descriptor_and_answers_as_new(indexed, delete):
    folder = agent_folder(indexed, AGENT)
    delete(indexed)
    assert not os.path.exists(folder)
    # What the agent's folder held (renamed aside, then removed) is let go.
    assert descriptors_into(folder, aside_in=str(indexed.store.root_path)) == []
    for tamsel in (indexed, Tamsel(str(indexed.store.root_path))):
        assert names_found(tamsel, AGENT, "alpha_handler") == []
        assert tamsel.vesker.get_stats(AGENT)["vector_count"] == 0
        assert tamsel.store.find_importers(AGENT, "os") == []
    # The other agent keeps its data and answers as before.
    assert names_found(indexed, "other", "beta_helper") == ["beta_helper"]
    # The agent made again holds only what it is given now.
    write("src/c.py", "def gamma_worker(z):\n    return z\n")
    count = index_with_vectors(indexed, AGENT, "src/c.py")
    assert names_found(indexed, AGENT, "alpha_handler gamma_worker") == ["gamma_worker"]
    assert indexed.vesker.get_stats(AGENT)["vector_count"] == count


def test_clear_vectors_lets_go_of_the_file_in_every_store_of_the_root(indexed, tmp_path):
    # A second instance on the same root, spelled through a link.
    link = tmp_path / "link"
    link.symlink_to(indexed.store.root_path)
    second = Tamsel(str(link))
    assert second.vesker.get_stats(AGENT) == indexed.vesker.get_stats(AGENT)
    vectors = os.path.join(agent_folder(indexed, AGENT), "vectors.json")
    assert descriptors_into(vectors, wait=0)
    indexed.vesker.clear_vectors(AGENT)
    assert descriptors_into(vectors) == []
    # Both answer as a store that never saw the vectors: none is used.
    fresh = Tamsel(str(indexed.store.root_path)).search_codebase(AGENT, "alpha_handler", 10)
    assert fresh["results"]
    for tamsel in (indexed, second):
        assert tamsel.vesker.get_stats(AGENT)["vector_count"] == 0
        assert tamsel.search_codebase(AGENT, "alpha_handler", 10) == fresh


def test_deleting_through_one_store_releases_the_others_of_the_root(indexed, tmp_path):
    link = tmp_path / "link"
    link.symlink_to(indexed.store.root_path)
    second = Tamsel(str(link))
    assert names_found(second, AGENT, "alpha_handler") == ["alpha_handler", "beta_helper"]
    assert second.vesker.get_stats(AGENT) == indexed.vesker.get_stats(AGENT)
    folder = agent_folder(indexed, AGENT)
    assert second.store.delete_agent_data(AGENT)
    assert descriptors_into(folder, aside_in=str(indexed.store.root_path)) == []
    assert names_found(indexed, AGENT, "alpha_handler") == []


@pytest.mark.parametrize("edits, names_per_edit", [(3, 2), (40, 60)])
def test_a_file_indexed_again_with_new_names_answers_as_a_fresh_index(api, edits, names_per_edit):
    # 40 edits of 60 new names each pass the words the retriever keeps
    # beyond those of its chunks, so it starts its word table afresh.
    write("src/keep.py", "def steady_anchor(q):\n    return q\n")
    api.index_file(AGENT, "src/keep.py")
    for edit in range(edits):
        body = "".join(f"def name_{edit}_{k}(arg_{edit}_{k}):\n    return arg_{edit}_{k}\n\n"
                       for k in range(names_per_edit))
        write("src/churn.py", body)
        api.index_file(AGENT, "src/churn.py")
        api.search_codebase(AGENT, f"name_{edit}_0 steady_anchor", 5)
    fresh = Tamsel(str(api.store.root_path))
    last = edits - 1
    for query in (f"name_{last}_1", "name_0_1", "steady_anchor", f"arg_{last}_0 returns", "function"):
        assert api.search_codebase(AGENT, query, 8) == fresh.search_codebase(AGENT, query, 8), query
