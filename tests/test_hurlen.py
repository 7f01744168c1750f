"""The memory retriever's module: its settings record, the process-wide
retriever with its lock, the constructor and the two single-ranker searches."""

import threading

import pytest

from quarrin_mcp.nimbrel import hurlen, vesker

DEFAULTS = [
    ("semantic_top_k", 10), ("keyword_top_k", 10), ("final_top_k", 5), ("semantic_weight", 0.6),
    ("keyword_weight", 0.4), ("enable_query_expansion", False), ("enable_reflection", False),
    ("max_reflection_rounds", 2), ("min_score_threshold", 0.1),
]


@pytest.fixture
def store(tmp_path, embedding_service):
    return vesker.LocalVesker(str(tmp_path / "data"))


def fields(config):
    return [(name, getattr(config, name)) for name, _ in DEFAULTS]


def test_module_takes_the_vector_store_names_and_builds_nothing_at_load():
    assert hurlen.LocalVesker is vesker.LocalVesker and hurlen.get_vesker is vesker.get_vesker
    assert not hurlen._retriever_lock.locked()


@pytest.mark.parametrize("args, kwargs, changed", [
    ((), {}, {}),
    ((), {"semantic_weight": 0.6, "keyword_weight": 0.4, "enable_reflection": False}, {}),
    ((1, 2, 3), {"min_score_threshold": 0.5}, {"semantic_top_k": 1, "keyword_top_k": 2, "final_top_k": 3,
                                                 "min_score_threshold": 0.5}),
    ((), {"final_top_k": "many", "semantic_weight": None, "enable_reflection": [1]},
     {"final_top_k": "many", "semantic_weight": None, "enable_reflection": [1]}),
])
def test_config_fields_defaults_and_unchecked_values(args, kwargs, changed):
    config = hurlen.RetrievalConfig(*args, **kwargs)
    assert fields(config) == [(name, changed.get(name, value)) for name, value in DEFAULTS]
    assert type(config.final_top_k) is type(changed.get("final_top_k", 5))


def test_config_fields_are_writable_compare_and_show():
    config = hurlen.RetrievalConfig()
    config.final_top_k = 3.7
    config.enable_reflection = True
    assert config.final_top_k == 3.7 and config.enable_reflection is True
    assert config == hurlen.RetrievalConfig(final_top_k=3.7, enable_reflection=True)
    assert config != hurlen.RetrievalConfig()
    assert repr(hurlen.RetrievalConfig()) == (
        "RetrievalConfig(semantic_top_k=10, keyword_top_k=10, final_top_k=5, semantic_weight=0.6, "
        "keyword_weight=0.4, enable_query_expansion=False, enable_reflection=False, max_reflection_rounds=2, "
        "min_score_threshold=0.1)")
    # A value with no plain form is refused rather than changed.
    with pytest.raises(TypeError, match="final_top_k"):
        config.final_top_k = object()
    assert config.final_top_k == 3.7


def test_get_retriever_first_caller_wins_until_reset(tmp_path, embedding_service):
    store_a = vesker.LocalVesker(str(tmp_path / "a"))
    store_b = vesker.LocalVesker(str(tmp_path / "b"))
    config_a = hurlen.RetrievalConfig(final_top_k=1)
    config_b = hurlen.RetrievalConfig(final_top_k=2)
    assert hurlen._retriever_singleton is None
    first = hurlen.get_retriever(store_a, config_a)
    again = hurlen.get_retriever(vesker=store_b, config=config_b)
    assert again is first and first.vesker is store_a and first.config is config_a
    assert hurlen._retriever_singleton is first
    hurlen.reset_retriever()
    assert hurlen._retriever_singleton is None
    hurlen.reset_retriever()  # an empty slot: nothing happens
    second = hurlen.get_retriever(store_b, config_b)
    assert second is not first and second.vesker is store_b and second.config is config_b
    # The earlier retriever still works for its holder.
    assert first.search_keyword_only("coffee", [{"content": "coffee beans"}])[0]["content"] == "coffee beans"


def test_get_retriever_without_arguments_uses_the_default_store(tmp_path, monkeypatch, embedding_service):
    monkeypatch.chdir(tmp_path)
    got = hurlen.get_retriever()
    assert got.vesker is vesker._vesker
    assert str(got.vesker.root_path) == str(tmp_path / ".nimbrel_data")
    assert fields(got.config) == DEFAULTS
    # A retriever built directly is independent of the slot, and shares the store.
    built = hurlen.Hurlen(config=hurlen.RetrievalConfig(final_top_k=9))
    assert built is not got and built.vesker is got.vesker and built.config.final_top_k == 9


def test_failed_creation_leaves_the_slot_empty(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # The default root cannot be made where a plain file stands.
    (tmp_path / ".nimbrel_data").write_text("not a folder")
    with pytest.raises(OSError):
        hurlen.get_retriever()
    assert hurlen._retriever_singleton is None and not hurlen._retriever_lock.locked()


def test_two_threads_build_exactly_one_retriever(store):
    got = []
    barrier = threading.Barrier(8)

    def call():
        barrier.wait()
        got.append(hurlen.get_retriever(store))

    threads = [threading.Thread(target=call) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 8 and all(r is got[0] for r in got)


def test_get_retriever_waits_for_the_lock_without_the_gil(store):
    done = []
    hurlen._retriever_lock.acquire()
    try:
        t = threading.Thread(target=lambda: done.append(hurlen.get_retriever(store)))
        t.start()
        t.join(0.2)
        assert done == []  # waiting, while this thread still runs Python
    finally:
        hurlen._retriever_lock.release()
    t.join()
    assert done[0] is hurlen._retriever_singleton


@pytest.mark.parametrize("kwargs, message", [
    ({"vesker": "store"}, "vesker must be LocalVesker or None, not str"),
    ({"config": {"final_top_k": 3}}, "config must be RetrievalConfig or None, not dict"),
])
def test_constructor_and_getter_check_their_arguments(kwargs, message):
    for make in (hurlen.Hurlen, hurlen.get_retriever):
        with pytest.raises(TypeError, match=message):
            make(**kwargs)
    assert hurlen._retriever_singleton is None


def test_constructor_keeps_what_it_is_given(store):
    config = hurlen.RetrievalConfig()
    r = hurlen.Hurlen(store, config)
    assert r.vesker is store and r.config is config
    fresh = hurlen.Hurlen(store)
    assert fresh.vesker is store and fresh.config is not config and fresh.config == config
    with pytest.raises(AttributeError):
        r.config = hurlen.RetrievalConfig()


class Recording(vesker.LocalVesker):
    """Records how the retriever calls the single rankers."""

    calls = []

    def semantic_search(self, **kwargs):
        self.calls.append(("semantic", kwargs))
        return ["ranked"]

    def keyword_search(self, **kwargs):
        self.calls.append(("keyword", kwargs))
        return ["ranked"]


MEMORIES = [{"id": "m1", "content": "coffee"}]


@pytest.mark.parametrize("call, expected", [
    (lambda r: r.search_semantic_only("a", "q", MEMORIES),
     ("semantic", {"agent_id": "a", "query": "q", "memories": MEMORIES, "top_k": 5})),
    (lambda r: r.search_semantic_only("a", "q", MEMORIES, top_k=-3.9),
     ("semantic", {"agent_id": "a", "query": "q", "memories": MEMORIES, "top_k": -3})),
    (lambda r: r.search_keyword_only("q", MEMORIES, 2.9),
     ("keyword", {"query": "q", "memories": MEMORIES, "top_k": 2})),
])
def test_single_ranker_searches_pass_their_arguments_by_name(tmp_path, embedding_service, call, expected):
    Recording.calls = []
    r = hurlen.Hurlen(Recording(str(tmp_path / "d")))
    assert call(r) == ["ranked"]
    assert Recording.calls == [expected]


@pytest.mark.parametrize("call, message", [
    (lambda r: r.search_keyword_only("q", MEMORIES, "3"), "top_k must be a number, not str"),
    (lambda r: r.search_keyword_only("q", MEMORIES, None), "top_k must be a number, not NoneType"),
    (lambda r: r.search_semantic_only("a", "q", {"id": "m1"}), "memories must be list, not dict"),
    (lambda r: r.search_semantic_only(None, "q", MEMORIES), "agent_id must be str, not NoneType"),
    (lambda r: r.search_keyword_only(b"q", MEMORIES), "query must be str, not bytes"),
])
def test_single_ranker_searches_refuse_wrong_arguments_before_ranking(tmp_path, embedding_service, call,
                                                                      message):
    Recording.calls = []
    r = hurlen.Hurlen(Recording(str(tmp_path / "d")))
    with pytest.raises(TypeError, match=message):
        call(r)
    assert Recording.calls == []


def test_single_ranker_searches_answer_the_rankers_lists(store):
    memories = [{"id": "m1", "content": "coffee beans"}, {"id": "m2", "content": "tea leaves"}]
    r = hurlen.Hurlen(store)
    assert r.search_keyword_only("coffee", memories) == store.keyword_search("coffee", memories)
    assert r.search_semantic_only("agent", "coffee", memories, 1) == store.semantic_search("agent", "coffee",
                                                                                          memories, 1)
