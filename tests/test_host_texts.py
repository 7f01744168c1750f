"""Texts holding lone surrogates, as the host holds them.

A str may hold a lone surrogate (U+D800 to U+DFFF). Where the host stores
such a text, every module stores it and writes it the same way: a record
file's bytes equal the host's json.dumps of the same records (the surrogate
escaped as \\udXXX), and reading it back gives the very str. Where the host
itself fails (a hash or a path of the text, a document's UTF-8 size), the
engine fails with the host's UnicodeEncodeError, message and all.
"""

import json
import logging
import os
import zlib
from pathlib import Path

import pytest

from keyword_reference import keyword_score, query_words
from quarrin_mcp.nimbrel import dravik, embedding, hurlen, ostrel, plenth, vesker, zindle
from quarrin_mcp.nimbrel_coding import corvane, vontar
from quarrin_mcp.nimbrel_coding.quenlo import Quenlo

HIGH = "note \ud800 here"  # a lone high surrogate
LOW = "\udcff!"  # a lone low surrogate, first
RUN = "\udfff\ud800 two"  # a low and a high one: no pair, two lone surrogates
TEXTS = [HIGH, LOW, RUN]
# A high and a low one, written as the escapes of a pair, which any reader
# of the file (the host's json too) reads back as the one character.
PAIR = "pair \ud83d\ude00 as two"


def host_json(path):
    """The file's text and content, after checking that the text is what the
    host's json.dumps writes for that content (two-space or one-line form)."""
    text = Path(path).read_bytes().decode("ascii")  # every surrogate escaped
    data = json.loads(text)
    forms = [json.dumps(data, indent=2), json.dumps(data)]
    assert text in forms, f"{path}: not the host's json.dumps of its content"
    return data


def all_strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from all_strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from all_strings(v)


def files_holding(root, text):
    """Every JSON file under root that holds `text` (as a whole str), each
    checked to be the host's json.dumps of what it holds."""
    found = []
    for path in sorted(Path(root).rglob("*.json")):
        if text in all_strings(host_json(path)):
            found.append(path.relative_to(root).as_posix())
    return found


def encode_error(text, start, end=None):
    """The host's own error for encoding `text` (a run of surrogates at start)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        assert (error.start, error.end) == (start, end or start + 1)
        return "^" + str(error).replace("\\", "\\\\") + "$"
    raise AssertionError("the host encodes it")


# ---------------------------------------------------------------- stored texts


def _memory_store(root):
    return dravik.LocalDravik(str(root), enable_vectors=False)


# Each case: (what the call stores, the files that must hold the text, a
# check of what the store answers for it). `t` is the text under test.
STORED = [
    pytest.param(lambda s, t: s.add_memory("bot", t), ["agents/bot/memories.json"],
                 lambda s, t, r: s.get_memory_by_id("bot", r)["content"] == t, id="memory-content"),
    pytest.param(lambda s, t: s.add_memory("bot", "c", lossless_restatement=t), ["agents/bot/memories.json"],
                 lambda s, t, r: s.get_memory_by_id("bot", r)["lossless_restatement"] == t,
                 id="memory-restatement"),
    pytest.param(lambda s, t: s.add_memory("bot", "c", keywords=[t], persons=[t], topic=t),
                 ["agents/bot/memories.json"],
                 lambda s, t, r: [s.get_memory_by_id("bot", r)[k] for k in ("keywords", "persons", "topic")]
                 == [[t], [t], t], id="memory-keywords-persons-topic"),
    pytest.param(lambda s, t: s.add_memory("bot", "c", entities=[{"name": t}], metadata={t: t}),
                 ["agents/bot/memories.json"],
                 lambda s, t, r: s.get_memory_by_id("bot", r)["entities"] == [{"name": t}]
                 and s.get_memory_by_id("bot", r)["metadata"] == {t: t}, id="memory-entities-metadata"),
    pytest.param(lambda s, t: (s.add_memory("bot", "c"), s.update_memory("bot", s.list_memories("bot")[0]["id"],
                                                                          {"content": t}))[0],
                 ["agents/bot/memories.json"],
                 lambda s, t, r: s.get_memory_by_id("bot", r)["content"] == t, id="memory-update"),
    pytest.param(lambda s, t: s.add_document("bot", t, "plain", folder=t, description=t, tags=[t], metadata={"k": t}),
                 ["agents/bot/documents.json"],
                 lambda s, t, r: [s.get_document_by_id("bot", r)[k] for k in ("filename", "folder", "description",
                                                                              "tags", "metadata")]
                 == [t, t, t, [t], {"k": t}], id="document-fields"),
    pytest.param(lambda s, t: s.create_checkpoint("bot", t, description=t, metadata={"k": t}),
                 ["agents/bot/checkpoints.json"],
                 lambda s, t, r: s.get_checkpoint_by_id("bot", r)["name"] == t, id="checkpoint"),
    pytest.param(lambda s, t: s._log_activity("bot", "activity", t, "memory", t, "agent", t, {"why": t}),
                 ["agents/bot/logs.json"],
                 lambda s, t, r: s.list_logs("bot")[0]["details"] == {"why": t}, id="activity-log"),
    pytest.param(lambda s, t: s.import_memories("bot", {"memories": [{"content": t, "topic": t}]}),
                 ["agents/bot/memories.json"],
                 lambda s, t, r: s.list_memories("bot")[0]["content"] == t, id="import"),
]


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("store_it, files, answers", STORED)
def test_memory_store_keeps_texts_as_the_host(tmp_path, text, store_it, files, answers):
    store = _memory_store(tmp_path)
    result = store_it(store, text)
    assert files_holding(tmp_path, text) == files
    assert answers(store, text, result)
    # A second store reads the same str back from the file.
    again = _memory_store(tmp_path)
    assert text in all_strings(again._load_agent_data("bot", Path(files[0]).stem))


@pytest.mark.parametrize("text", TEXTS)
def test_export_answers_the_stored_texts(tmp_path, text):
    store = _memory_store(tmp_path)
    store.add_memory("bot", text, keywords=[text])
    exported = store.export_memories("bot")
    assert exported["memories"][0]["content"] == text
    assert json.loads(json.dumps(exported)) == exported


@pytest.mark.parametrize("text", TEXTS)
def test_memory_history_keeps_texts_as_the_host(tmp_path, text):
    dag = ostrel.MemoryDAG(str(tmp_path / "history"))
    blob_id = dag.add(text, keywords=[text], metadata={"k": text})
    objects = [p for p in (tmp_path / "history").rglob("*") if p.is_file() and blob_id[2:] in p.name]
    (path,) = objects
    payload = zlib.decompress(path.read_bytes()).decode("ascii")
    body = json.loads(payload)
    assert payload == json.dumps(body, sort_keys=True)  # the canonical text, surrogate escaped
    assert body["content"] == text and body["keywords"] == [text] and body["metadata"] == {"k": text}
    commit = dag.commit(text)
    assert dag.log(1)[0]["message"] == text and commit


@pytest.mark.parametrize("text", TEXTS)
def test_folder_view_texts_are_the_hosts(tmp_path, text):
    store = _memory_store(tmp_path)
    view = plenth.LocalPlenth(store)
    memory_id = view.write_file("bot", "context/episodic/x.json", text, {"k": text})
    record = store.get_memory_by_id("bot", memory_id)
    assert record["content"] == text and record["metadata"] == {"k": text}
    (node,) = view.list_dir("bot", "context/episodic")
    read = view.read_file("bot", "context/episodic/" + node["name"])
    assert read["content"] == json.dumps(record, indent=2, sort_keys=True)
    assert read["metadata"] == {"k": text}
    checkpoint_id = store.create_checkpoint("bot", text)
    folder = "checkpoints/" + store.get_checkpoint_by_id("bot", checkpoint_id)["checkpoint_type"]
    (cp_node,) = view.list_dir("bot", folder)
    cp = view.read_file("bot", folder + "/" + cp_node["name"])
    assert cp["content"] == json.dumps(store.get_checkpoint_by_id("bot", checkpoint_id), indent=2)


@pytest.mark.parametrize("text", TEXTS)
def test_session_texts_are_the_hosts(tmp_path, capsys, text):
    face = zindle.Zindle(str(tmp_path))
    face.session_start("bot", auto_pull_context=False)
    answer = face.conversation_checkpoint("bot", text, [text])
    face.session_end("bot", conversation_summary=text, key_points=[text])
    capsys.readouterr()
    assert answer["status"] == "OK"
    assert "agents/bot/checkpoints.json" in files_holding(tmp_path, text)
    summaries = [c for c in face.store.list_checkpoints("bot") if text in all_strings(c)]
    assert summaries


@pytest.mark.parametrize("text", TEXTS)
def test_code_store_keeps_texts_as_the_host(tmp_path, text):
    store = corvane.CodingContextStore(str(tmp_path))
    store.record_session_activity("bot", text, text, "src/a.py", 3)
    store._save_agent_data("bot", "notes", [{"note": text, text: 1}])
    assert store._load_agent_data("bot", "notes") == [{"note": text, text: 1}]
    held = files_holding(tmp_path, text)
    assert "agents/bot/notes.json" in held and "agents/bot/coding_sessions.json" in held


@pytest.mark.parametrize("text", TEXTS)
def test_vector_stores_key_vectors_by_such_ids(tmp_path, text, embedding_service, capsys):
    client = embedding.RemoteEmbeddingClient(cache_path=str(tmp_path / "cache"))
    memory = vesker.LocalVesker(str(tmp_path / "mem"), embedding_client=client)
    memory._save_vectors("bot", {text: [0.5, 1.0]})
    code = vontar.Vontar(str(tmp_path / "code"), client)
    code.add_vector_raw("bot", text, [0.25])
    assert files_holding(tmp_path / "mem", text) == ["agents/bot/vectors.json"]
    assert files_holding(tmp_path / "code", text) == ["agents/bot/vectors.json"]
    assert memory.get_vector("bot", text).tolist() == [0.5, 1.0]
    assert code._load_vectors("bot") == {text: [0.25]}


def test_embedding_without_cache_sends_the_hosts_request(tmp_path, embedding_service, capsys):
    client = embedding.RemoteEmbeddingClient(cache_embeddings=False, dimension=8)
    assert client.embed(HIGH).tolist() != [0.0] * 8
    (request,) = embedding_service.requests
    assert json.loads(request.body)["inputs"] == HIGH
    assert b"\\ud800" in request.body


# ---------------------------------------------------------------- host failures


# Each case: a call the host makes fail on encoding the text, and the whole
# str the host's error names (the text itself, or the path made of it).
FAILS = [
    pytest.param(lambda root, t: _memory_store(root).add_document("bot", "f", t), lambda root, t: t,
                 id="document-content"),
    pytest.param(lambda root, t: embedding.RemoteEmbeddingClient._get_cache_key(t), lambda root, t: t,
                 id="cache-key"),
    pytest.param(lambda root, t: embedding.RemoteEmbeddingClient().embed(t), lambda root, t: t, id="embed"),
    pytest.param(lambda root, t: embedding.get_embedding(t), lambda root, t: t, id="get-embedding"),
    pytest.param(lambda root, t: dravik.LocalDravik(str(root / t), enable_vectors=False),
                 lambda root, t: str(root / t), id="memory-root"),
    pytest.param(lambda root, t: corvane.CodingContextStore(str(root / "code" / t)),
                 lambda root, t: str(root / "code" / t), id="code-root"),
]


@pytest.mark.parametrize("text, start, end", [(HIGH, 5, None), (LOW, 0, None), (RUN, 0, 2), (PAIR, 5, 7)])
@pytest.mark.parametrize("call, subject", FAILS)
def test_what_the_host_cannot_encode_fails_as_in_the_host(tmp_path, capsys, text, start, end, call, subject):
    full = subject(tmp_path, text)
    offset = full.index(text)
    if full != text and all(0xDC80 <= ord(c) <= 0xDCFF for c in text if 0xD800 <= ord(c) <= 0xDFFF):
        # A path whose only surrogates stand for bytes (os.fsdecode() of a
        # name that is not UTF-8): the host encodes it with those bytes.
        call(tmp_path, text)
        assert os.path.isdir(os.fsencode(full))
        return
    with pytest.raises(UnicodeEncodeError,
                       match=encode_error(full, start + offset, end and end + offset)) as info:
        call(tmp_path, text)
    assert (info.value.object, info.value.encoding) == (full, "utf-8")
    assert not [p for p in tmp_path.rglob("*") if text in p.name]
    assert files_holding(tmp_path, text) == []


def test_a_pair_of_lone_surrogates_is_written_as_the_pair_it_spells(tmp_path):
    store = _memory_store(tmp_path)
    store.add_memory("bot", PAIR, metadata={PAIR: PAIR})
    path = tmp_path / "agents" / "bot" / "memories.json"
    joined = json.loads(json.dumps(PAIR))
    assert joined == "pair \U0001F600 as two"
    (record,) = host_json(path)
    assert record["content"] == joined and record["metadata"] == {joined: joined}
    assert b'"pair \\ud83d\\ude00 as two"' in path.read_bytes()


def test_a_memory_whose_text_cannot_be_embedded_is_stored(tmp_path, embedding_service, capsys):
    store = dravik.LocalDravik(str(tmp_path), enable_vectors=True)
    memory_id = store.add_memory("bot", HIGH)
    err = capsys.readouterr().err
    assert "surrogates not allowed" in err
    assert store.get_memory_by_id("bot", memory_id)["content"] == HIGH
    assert files_holding(tmp_path, HIGH) == ["agents/bot/memories.json"]
    assert store.vesker.get_vector("bot", memory_id) is None


@pytest.mark.parametrize("text", TEXTS)
def test_code_search_with_such_a_question_answers_from_words(tmp_path, caplog, text):
    store = corvane.CodingContextStore(str(tmp_path))
    retriever = Quenlo(store, vontar.Vontar(str(tmp_path)))
    agent = tmp_path / "agents" / "bot"
    agent.mkdir(parents=True)
    contexts = [{"file_path": "src/parser.py",
                 "chunks": [{"name": "parse_tokens", "summary": "", "content": "def parse_tokens(): pass",
                             "type": "function", "keywords": ["parser"], "start_line": 1, "end_line": 2}]}]
    (agent / "file_contexts.json").write_text(json.dumps(contexts, indent=2))
    question = "parse tokens " + text
    with caplog.at_level(logging.WARNING, logger="quarrin_mcp.nimbrel_coding.quenlo"):
        hits = retriever._hybrid_search_chunks("bot", question, 5, 0.55)
    (record,) = [r for r in caplog.records if r.name == "quarrin_mcp.nimbrel_coding.quenlo"]
    try:
        question.encode("utf-8")
    except UnicodeEncodeError as error:
        reason = str(error)
    assert record.levelno == logging.WARNING
    assert record.getMessage() == f"Embedding generation failed for query '{question}': {reason}"
    assert [h["chunk"]["name"] for h in hits] == ["parse_tokens"]


# ---------------------------------------------------------------- searches

MEMORIES = [
    {"content": "Alpha \ud800Z note", "keywords": ["\ud800zz"], "persons": ["B\udcff"], "topic": "\udfffT",
     "importance": 0.5},
    {"content": "alpha plain", "keywords": ["alpha"], "persons": [], "topic": "", "importance": 0.9},
    {"content": "\udcff\udcff\udcff mark", "keywords": [], "persons": [], "topic": "", "importance": 0.5},
]
# A surrogate is one character: "\ud800z" is too short a word, "\ud800zz" is not.
QUERIES = ["alpha \ud800z", "alpha \ud800zz", "\ud800zz", "b\udcff note", "\udfff\udfffT", "\udcff\udcff\udcff",
           "note \ud800Z"]


def reference_hits(query, memories, stopwords, top_k=5):
    words = query_words(query, stopwords)
    out = []
    for i, memory in enumerate(memories):
        score, matched = keyword_score(memory, words)
        if words and score > 0.3 and matched > 0:
            out.append((i, round(score, 3)))
    out.sort(key=lambda hit: hit[1], reverse=True)
    return out[:top_k]


@pytest.mark.parametrize("query", QUERIES)
def test_keyword_searches_rank_such_texts_as_the_host(tmp_path, query):
    store = _memory_store(tmp_path)
    ids = [store.add_memory("bot", m["content"], keywords=m["keywords"], persons=m["persons"], topic=m["topic"],
                            importance=m["importance"]) for m in MEMORIES]
    expected = reference_hits(query, MEMORIES, dravik.LocalDravik.STOPWORDS)
    assert [(ids.index(h["id"]), h["score"]) for h in store.search_memory("bot", query)] == expected
    memories = [dict(m, id=str(i)) for i, m in enumerate(MEMORIES)]
    ranker = vesker.LocalVesker(str(tmp_path / "vec"), embedding_client=embedding.RemoteEmbeddingClient())
    got = ranker.keyword_search(query, memories, 5)
    assert [(int(h["id"]), h["keyword_score"]) for h in got] == reference_hits(query, MEMORIES, vesker.STOPWORDS)


@pytest.mark.parametrize("text", TEXTS)
def test_retriever_person_filter_reads_such_names(text):
    retriever = hurlen.Hurlen(vesker=None, config=hurlen.RetrievalConfig())
    plain = retriever._apply_symbolic_filter([{"id": "a", "hybrid_score": 0.5, "persons": ["Ann"]},
                                              {"id": "b", "hybrid_score": 0.5}], {"persons": ["Ann"]})
    odd = retriever._apply_symbolic_filter([{"id": text, "hybrid_score": 0.5, "persons": [text]},
                                            {"id": "b", "hybrid_score": 0.5}], {"persons": [text]})
    assert [r["hybrid_score"] for r in odd] == [r["hybrid_score"] for r in plain]
    assert odd[0]["id"] == text and odd[0]["persons"] == [text]


@pytest.mark.parametrize("text", TEXTS)
def test_client_settings_come_back_as_given(capsys, text):
    client = embedding.RemoteEmbeddingClient(api_key=text, model_name=text)
    assert (client.api_key, client.model_name) == (text, text)
