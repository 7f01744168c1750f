"""The agent memory interface: sessions, checkpoints, adding and searching,
auto-remember and the advisory checks."""
import re
import threading

import pytest

from quarrin_mcp.nimbrel import dravik, plenth, zindle
from host_clock import in_order
from zindle_support import AGENT, memories, root, seed, stored, z  # noqa: F401  (fixtures)


def test_module_holds_its_names_in_order():
    names = [n for n in vars(zindle) if n in ("LocalDravik", "LocalPlenth", "SessionContext", "Zindle", "_zindle",
                                               "get_zindle")]
    assert names == ["LocalDravik", "LocalPlenth", "SessionContext", "Zindle", "_zindle", "get_zindle"]
    assert zindle.LocalDravik is dravik.LocalDravik and zindle.LocalPlenth is plenth.LocalPlenth


def test_interface_builds_store_and_view_over_it(z, root):
    assert isinstance(z.store, dravik.LocalDravik) and isinstance(z.fs, plenth.LocalPlenth)
    assert z.fs.store is z.store
    assert str(z.store.root_path) == str(root) and z.store.enable_vectors is True
    assert z._sessions == {}


def test_constructor_refuses_a_root_that_is_not_a_path(tmp_path):
    with pytest.raises(TypeError, match="^root_path must be str or os.PathLike, not bytes$"):
        zindle.Zindle(bytes(tmp_path))


# ---- sessions ----------------------------------------------------------------------------

@pytest.mark.parametrize("count, pull, loaded", [(0, True, 0), (3, True, 3), (12, True, 5), (12, False, 0),
                                                 (12, None, 0)])
def test_session_start_loads_the_newest_memories(z, root, count, pull, loaded):
    seed(root, "memories", memories(count))
    answer = z.session_start(AGENT, pull)
    assert list(answer) == ["status", "session_id", "agent_id", "context_loaded", "message"]
    assert answer["status"] == "OK" and answer["agent_id"] == AGENT and answer["context_loaded"] == loaded
    assert answer["message"] == "Session started for agent a"
    session = z._sessions[AGENT]
    assert session.session_id == answer["session_id"]
    assert [m["id"] for m in session.working_memory] == [f"m{i:04d}" for i in range(count - 1, count - 1 - loaded, -1)]
    [log] = stored(root, "logs")
    assert (log["log_type"], log["action"], log["resource_type"], log["resource_id"], log["actor_type"],
            log["actor_id"]) == ("access", "session_start", "session", answer["session_id"], "system", "system")


def test_session_start_replaces_the_open_session(z, root):
    first = z.session_start(AGENT)["session_id"]
    second = z.session_start(AGENT)["session_id"]
    assert first != second and z._sessions[AGENT].session_id == second
    assert z.session_end(AGENT, "done")["checkpoint_created"] is True
    [checkpoint] = stored(root, "checkpoints")
    assert checkpoint["metadata"]["session_id"] == second
    assert z._sessions == {}


@pytest.mark.parametrize("summary, points, created, description, kept_points", [
    ("we talked", None, True, "we talked", []),
    (None, ["p1", "p2"], True, "", ["p1", "p2"]),
    ("", [], False, None, None),
    (None, None, False, None, None),
])
def test_session_end_checkpoints_only_what_there_is(z, root, summary, points, created, description, kept_points):
    session_id = z.session_start(AGENT)["session_id"]
    answer = z.session_end(AGENT, summary, points)
    assert answer == {"status": "OK", "message": "Session ended for agent a", "checkpoint_created": created}
    assert AGENT not in z._sessions
    checkpoints = stored(root, "checkpoints")
    if not created:
        assert checkpoints == []
        return
    [checkpoint] = checkpoints
    assert re.fullmatch(r"Session_\d{8}_\d{6}", checkpoint["name"])
    assert checkpoint["checkpoint_type"] == "session" and checkpoint["description"] == description
    assert checkpoint["metadata"] == {"key_points": kept_points, "session_id": session_id}
    assert list(checkpoint["metadata"]) == ["key_points", "session_id"]


def test_session_end_without_a_session_touches_nothing(z, root):
    assert z.session_end(AGENT, "summary", ["p"])["checkpoint_created"] is False
    assert not (root / "agents" / AGENT).exists()
    # An empty agent id reaches no storage either.
    assert z.session_end("", "summary")["checkpoint_created"] is False


def test_two_sessions_ended_in_one_second_keep_distinct_checkpoints(z, root):
    for _ in range(2):
        z.session_start(AGENT)
        z.session_end(AGENT, "s")
    first, second = stored(root, "checkpoints")
    assert first["id"] != second["id"]


@pytest.mark.parametrize("open_session", [False, True])
def test_conversation_checkpoint(z, root, open_session):
    if open_session:
        z.session_start(AGENT)
    answer = z.conversation_checkpoint(AGENT, "", ["k"])
    assert list(answer) == ["status", "checkpoint_id"]
    [checkpoint] = stored(root, "checkpoints")
    assert checkpoint["id"] == answer["checkpoint_id"]
    assert re.fullmatch(r"Checkpoint_\d{6}", checkpoint["name"])
    assert (checkpoint["checkpoint_type"], checkpoint["description"], checkpoint["metadata"]) == (
        "session", "", {"key_points": ["k"]})
    assert (AGENT in z._sessions) is open_session
    if open_session:
        assert z._sessions[AGENT].conversation_summary == "" and z._sessions[AGENT].key_points == []


@pytest.mark.parametrize("call, args, name", [
    ("session_start", (1,), "agent_id"),
    ("session_end", (AGENT, 3), "conversation_summary"),
    ("session_end", (AGENT, None, "p"), "key_points"),
    ("conversation_checkpoint", (AGENT, None), "conversation_summary"),
    ("conversation_checkpoint", (AGENT, "s", ("p",)), "key_points"),
])
def test_session_arguments_are_checked_first(z, root, call, args, name):
    z.session_start("other")
    with pytest.raises(TypeError, match=name):
        getattr(z, call)(*args)
    assert not (root / "agents" / AGENT).exists()


def test_storage_errors_reach_the_caller_and_the_session_stays(z):
    with pytest.raises(ValueError):
        z.session_start("")
    assert "" in z._sessions
    with pytest.raises(ValueError):
        z.conversation_checkpoint("", "s")


def test_session_context_defaults_and_to_dict():
    s = zindle.SessionContext("ag", "sid")
    assert (s.agent_id, s.session_id, s.working_memory, s.recent_queries, s.conversation_summary, s.key_points) == (
        "ag", "sid", [], [], "", [])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", s.started_at)
    s = zindle.SessionContext("ag", "sid", "t0", "t1", [{"id": 1}, {"id": 2}], [f"q{i}" for i in range(7)],
                              "sum", ["k"])
    assert s.to_dict() == {"agent_id": "ag", "session_id": "sid", "started_at": "t0", "last_activity": "t1",
                           "working_memory_count": 2, "recent_queries": ["q2", "q3", "q4", "q5", "q6"],
                           "conversation_summary": "sum", "key_points": ["k"]}
    assert list(s.to_dict())[4] == "working_memory_count"
    with pytest.raises(TypeError, match="recent_queries"):
        zindle.SessionContext("ag", "sid", recent_queries="q")


# ---- get_zindle ---------------------------------------------------------------------------

@pytest.fixture
def empty_slot(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_get_zindle_identity_and_replacement(empty_slot):
    first = zindle.get_zindle()
    assert str(first.store.root_path) == str(empty_slot / ".nimbrel_data")
    assert zindle.get_zindle() is first and zindle.get_zindle("") is first and zindle._zindle is first
    other = zindle.get_zindle(str(empty_slot / "other"))
    assert other is not first and zindle.get_zindle() is other
    again = zindle.get_zindle(str(empty_slot / "other"))
    assert again is not other and zindle.get_zindle(None) is again


def test_get_zindle_keeps_the_slot_when_construction_fails(empty_slot):
    current = zindle.get_zindle()
    (empty_slot / "file").write_text("x")
    with pytest.raises(OSError):
        zindle.get_zindle(str(empty_slot / "file" / "below"))
    assert zindle.get_zindle() is current
    with pytest.raises(TypeError, match="root_path"):
        zindle.get_zindle(5)


def test_concurrent_first_calls_build_one_interface(empty_slot):
    found = []
    threads = [threading.Thread(target=lambda: found.append(zindle.get_zindle())) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(found) == 8 and all(f is found[0] for f in found)


def test_sessions_from_many_threads(z):
    errors = []

    def agent_day(n):
        try:
            for round_ in range(5):
                agent = f"agent{n}"
                z.session_start(agent, round_ % 2 == 0)
                z.search_memory(agent, "anything")
                z.search_memory("shared", "query")
                z.session_start("shared")
                z.session_end(agent, "" if round_ % 2 else "done")
                z.session_end("shared")
        except Exception as e:  # noqa: BLE001 - gathered for the assertion
            errors.append(e)

    threads = [threading.Thread(target=agent_day, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert not any(a.startswith("agent") for a in z._sessions)


# ---- adding and searching --------------------------------------------------------------

def test_memory_input_defaults_and_none_values(z, root):
    answer = z.add_memory(AGENT, [
        {"lossless_restatement": "only text"},
        {"content": "ignored"},
        {},
        {"lossless_restatement": "full", "memory_type": "procedural", "keywords": ["k"], "persons": ["P"],
         "entities": ["E"], "topic": "t", "importance": 0.9, "metadata": {"m": 1}},
        {"lossless_restatement": "nones", "keywords": None, "persons": None, "entities": None, "topic": None,
         "metadata": None},
    ])
    assert list(answer) == ["status", "entry_ids", "count"] and answer["count"] == 5
    records = stored(root, "memories")
    assert [r["id"] for r in records] == answer["entry_ids"]
    first, content_only, empty, full, nones = records
    assert (first["content"], first["lossless_restatement"], first["memory_type"], first["topic"],
            first["importance"], first["keywords"], first["persons"], first["entities"], first["metadata"]) == (
        "only text", "only text", "semantic", "", 0.5, [], [], [], {})
    assert content_only["content"] == "" and content_only["lossless_restatement"] == ""
    assert empty["content"] == ""
    assert (full["memory_type"], full["keywords"], full["persons"], full["entities"], full["topic"],
            full["importance"], full["metadata"]) == ("procedural", ["k"], ["P"], ["E"], "t", 0.9, {"m": 1})
    assert (nones["keywords"], nones["topic"], nones["metadata"]) == ([], "", {})


def test_empty_batch_stores_nothing(z, root):
    assert z.add_memory(AGENT, []) == {"status": "OK", "entry_ids": [], "count": 0}
    assert not (root / "agents").exists() or not (root / "agents" / AGENT).exists()


@pytest.mark.parametrize("bad, name", [
    ({"keywords": "not a list"}, "keywords"),
    ({"lossless_restatement": None}, "lossless_restatement"),
    ({"memory_type": None}, "memory_type"),
    ({"importance": None}, "importance"),
    ({"importance": "high"}, "importance"),
    ({"topic": 3}, "topic"),
    ({"metadata": []}, "metadata"),
    ("not a map", "memories"),
])
def test_a_batch_with_a_wrong_type_stores_nothing(z, root, bad, name):
    batch = [{"lossless_restatement": "first"}, bad if not isinstance(bad, dict) else dict(
        {"lossless_restatement": "second"}, **bad), {"lossless_restatement": "third"}]
    with pytest.raises(TypeError, match=name):
        z.add_memory(AGENT, batch)
    assert not (root / "agents" / AGENT / "memories.json").exists() or stored(root, "memories") == []


class RaisingStr:
    def __str__(self):
        raise RuntimeError("str refuses")

    __repr__ = __str__


def test_a_storage_failure_keeps_the_earlier_items(z, root):
    # The second item passes the type checks and fails inside the storage.
    batch = [{"lossless_restatement": "first"}, {"lossless_restatement": "second", "metadata": {"x": RaisingStr()}},
             {"lossless_restatement": "third"}]
    with pytest.raises(RuntimeError, match="str refuses"):
        z.add_memory(AGENT, batch)
    assert [r["content"] for r in stored(root, "memories")] == ["first"]
    with pytest.raises(ValueError):
        z.add_memory("", [{"lossless_restatement": "x"}])


@pytest.mark.parametrize("top_k, hits", [(5, 3), (2.9, 2), (1, 1), (True, 1)])
def test_search_memory_answers_and_truncates_top_k(z, top_k, hits):
    z.add_memory(AGENT, [{"lossless_restatement": f"apple number {i}"} for i in range(3)])
    plain = z.search_memory(AGENT, "apple", top_k)
    assert list(plain) == ["status", "results", "count", "query"]
    assert plain["count"] == hits == len(plain["results"]) and plain["query"] == "apple"
    assert z.search_memory(AGENT, "apple", top_k, True) == plain
    assert z._sessions == {}


def test_search_memory_refuses_text_top_k(z):
    with pytest.raises(TypeError, match="top_k"):
        z.search_memory(AGENT, "q", "5")


def test_searches_are_noted_in_the_open_session(z):
    z.session_start(AGENT)
    before = z._sessions[AGENT].last_activity
    for i in range(11):
        assert z.search_memory(AGENT, f"q{i}")["count"] == 0
    session = z._sessions[AGENT]
    assert session.recent_queries == [f"q{i}" for i in range(1, 11)]
    assert session.to_dict()["recent_queries"] == [f"q{i}" for i in range(6, 11)]
    assert in_order(before, session.last_activity)


def test_a_failed_search_leaves_the_session(z):
    with pytest.raises(ValueError):
        z.session_start("")
    with pytest.raises(ValueError):
        z.search_memory("", "q")
    assert z._sessions[""].recent_queries == []


# ---- auto-remember ------------------------------------------------------------------------

IDENTITY = ("personal", ["name", "identity"], "semantic")
PREFERENCE = ("preferences", ["preference", "like", "preference"], "semantic")
WORK = ("work", ["project", "work", "development"], "semantic")
DATES = ("dates", ["date", "event", "schedule"], "episodic")
CONVERSATION = ("conversation", [], "episodic")


@pytest.mark.parametrize("message, rules", [
    ("Hello, My Name Is Ann and I LIKE tea", [IDENTITY, PREFERENCE]),
    ("I'M BUILDING a tool before my BIRTHDAY", [IDENTITY, WORK, DATES]),
    ("the dog that i am", []),
    ("x" * 51, [CONVERSATION]),
    ("x" * 50, []),
    ("é" * 51, [CONVERSATION]),
    ("we must hit the deadline " + "x" * 60, [DATES]),
    ("they are rebuilding the shed", [WORK]),
    ("two meetings today", [DATES]),
    ("hi liked it", [PREFERENCE]),
    ("I\u2019m here", []),
    ("i don't like it", [PREFERENCE]),
    ("I don\u2019t like it", []),
    ("\u0130'm fine", []),
])
def test_auto_remember_phrase_rules(z, root, message, rules):
    answer = z.auto_remember(AGENT, message)
    assert list(answer) == ["status", "extracted_facts", "facts", "stored"]
    assert answer["facts"] == [{"lossless_restatement": message, "topic": t, "keywords": k, "memory_type": m}
                               for t, k, m in rules]
    assert answer["extracted_facts"] == len(rules) and answer["stored"] is bool(rules)
    records = stored(root, "memories") if rules else []
    assert [(r["topic"], r["memory_type"], r["content"]) for r in records] == [(t, m, message) for t, _, m in rules]


def test_auto_remember_without_facts_touches_no_storage(z, root):
    assert z.auto_remember("", "short")["stored"] is False
    with pytest.raises(ValueError):
        z.auto_remember("", "my name is Bo")
    with pytest.raises(TypeError, match="user_message"):
        z.auto_remember(AGENT, None)


# ---- context answers and checks ---------------------------------------------------------

def test_context_answer_texts_and_sources(z, root):
    seed(root, "memories", [
        {"id": "r1", "content": "c" * 150, "lossless_restatement": "zebra restated", "keywords": ["zebra"]},
        {"id": "r2", "content": "zebra content", "lossless_restatement": ""},
    ])
    z.session_start(AGENT, False)
    answer = z.get_context_answer(AGENT, "zebra")
    assert list(answer) == ["status", "context", "sources", "source_count"]
    assert sorted(answer["context"]) == ["zebra content", "zebra restated"]
    assert sorted((s["id"], s["content"]) for s in answer["sources"]) == [
        ("r1", "c" * 100), ("r2", "zebra content")]
    assert answer["source_count"] == 2
    assert z._sessions[AGENT].recent_queries == []


def test_context_answer_holds_at_most_ten(z):
    z.add_memory(AGENT, [{"lossless_restatement": f"kiwi {i}"} for i in range(12)])
    answer = z.get_context_answer(AGENT, "kiwi")
    assert answer["source_count"] == 10 and len(answer["sources"]) == 10 and len(answer["context"]) == 10
    assert z.get_context_answer("new", "kiwi") == {"status": "OK", "context": [], "sources": [], "source_count": 0}


@pytest.mark.parametrize("message, types, confidence", [
    ("", [], 0.1),
    ("I like my work", ["preference", "work_context"], 0.7),
    ("whatever", ["preference"], 0.4),
    ("network", ["work_context"], 0.4),
    ("so i am", ["personal_info"], 0.4),
    ("I'm sure I love it, remember", ["personal_info", "preference", "explicit_memory"], 0.9999999999999999),
    ("my name: remember my favorite project", ["personal_info", "preference", "explicit_memory", "work_context"],
     1.0),
    ("don\u2019t forget", [], 0.1),
])
def test_should_remember(z, message, types, confidence):
    answer = z.should_remember(message)
    assert list(answer) == ["should_remember", "recommendations", "confidence"]
    assert [r["type"] for r in answer["recommendations"]] == types
    assert answer["confidence"] == confidence and answer["should_remember"] is bool(types)
    reasons = {"personal_info": "Contains identity information", "preference": "Contains preference information",
               "explicit_memory": "User explicitly asked to remember",
               "work_context": "Contains work/project information"}
    assert answer["recommendations"] == [{"type": t, "reason": reasons[t]} for t in types]


QUESTION = "Check memory before answering - user might be asking about stored info"
CORRECTION = "User might be correcting previous information - update memory if needed"


@pytest.mark.parametrize("message, reminders", [
    ("whatever", [QUESTION]),
    ("that is incorrect", [CORRECTION]),
    ("No, tell me again", [QUESTION, CORRECTION]),
    ("no way", []),
    ("héllo wörld", []),
])
def test_pre_response_check(z, message, reminders):
    answer = z.pre_response_check(message, "ignored topic")
    assert answer == {"status": "OK", "reminders": reminders, "check_memory": True,
                      "user_message_length": len(message)}
    with pytest.raises(TypeError, match="intended_response_topic"):
        z.pre_response_check(message, None)


def test_am_i_missing_something(z, root):
    question = "You're about to ask a question - did you check memory first?"
    assert z.am_i_missing_something("Which one?") == {"status": "OK", "warnings": [question], "has_issues": True}
    assert z.am_i_missing_something("Which one?", "") == {"status": "OK", "warnings": [question],
                                                          "has_issues": True}
    assert not (root / "agents").exists() or list((root / "agents").iterdir()) == []
    z.add_memory(AGENT, [{"lossless_restatement": f"plum {i}"} for i in range(5)])
    answer = z.am_i_missing_something("plum ?", AGENT)
    assert answer["warnings"] == [question, "Found 3 potentially relevant memories - consider referencing them"]
    assert z.am_i_missing_something("nothing here", AGENT) == {"status": "OK", "warnings": [], "has_issues": False}
    with pytest.raises(TypeError, match="agent_id"):
        z.am_i_missing_something("x", 3)
