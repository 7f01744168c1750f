"""Texts the engine hands back, as the host hands them back.

A str may hold a lone surrogate: '\\ud800' from broken client text,
'\\udce9' from os.fsdecode() of a name that is not UTF-8. Whatever such a
text was given to, every answer that carries it back (a method's result, an
attribute, a record's field, a repr, an exception's message, a printed line)
is the very str the host would give: the same text, or its repr() where the
host shows a repr. Where the host itself fails on the text (a file name it
cannot encode, UTF-8 text in a file), the engine fails with the host's error
and leaves the files as they were.

Each case below runs one module's calls with one text and pairs each answer
with what the host gives for it; the host side is worked out in the test
from the host's own functions, never written down as text.
"""

import importlib
import io
import os
import shutil
import ssl
import subprocess
import sys
import types
from datetime import datetime
from pathlib import Path

import pytest

import quarrin_mcp
from quarrin_mcp.nimbrel import dravik, embedding, hurlen, ostrel, plenth, vesker, zindle
from quarrin_mcp.nimbrel_coding import brovak, corvane, fennick, ribwork, skelby, tamsel, vontar
from quarrin_mcp.nimbrel_coding.quenlo import Quenlo

from mcp_reference import IMPORT_CHECK, LIST_SUBMODULES

TEXTS = {
    "high": "note \ud800 here",  # the first high surrogate
    "low": "\udce9 first",  # what os.fsdecode() makes of the byte 0xe9
    "top": "end \udfff",  # the last low surrogate
    "fsname": os.fsdecode(b"caf\xe9"),  # a file name that is not UTF-8
}
# The texts that the host can put in a file name or an environment variable.
FILE_NAME_TEXTS = ["low", "fsname"]
# A plain text of one word, for the twin of a call: the same call with it
# shows how the answer carries a text, whatever the answer's layout.
PLAIN = "plainword"
CERT = str(Path(__file__).resolve().parent / "data" / "loopback_tls_cert.pem")
SHA = "1" * 64


def fs_encodable(text):
    """Whether the host can make a file name of `text`."""
    try:
        os.fsencode(text)
    except UnicodeEncodeError:
        return False
    return True


def outcome(call):
    """What a call gives: ("answer", its value), or the type and message of its error."""
    try:
        return "answer", call()
    except Exception as error:
        return type(error), str(error)


def encode_failure(call):
    """The shape of the UnicodeEncodeError a call raises, without the
    position (which depends on the whole path the call encodes)."""
    try:
        call()
    except UnicodeEncodeError as error:
        return "fails", error.encoding, error.reason, error.object[error.start:error.end]
    return "answers"


def raw_bytes(text):
    """The bytes a careless writer leaves for `text`: the escaped bytes where
    the text came from os.fsdecode(), else the surrogates' own three bytes."""
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogatepass")


def shown(twin_repr, t, *swaps):
    """A repr as the host shows the record made with `t`: the twin's repr
    (made with PLAIN) with each repr(PLAIN) replaced by repr(t), then each
    bare PLAIN by t; `swaps` are further (twin, own) pairs such as ids."""
    text = twin_repr.replace(repr(PLAIN), repr(t)).replace(PLAIN, t)
    for old, new in swaps:
        text = text.replace(old, new)
    return text


def write_named(path, text):
    """Writes a file whose name may hold bytes that are not UTF-8."""
    with open(os.fsencode(path), "w", encoding="utf-8") as f:
        f.write(text)


def swap(value, t):
    """The twin's answer with its plain text put back as t, wherever a str holds it."""
    if isinstance(value, str):
        return value.replace(PLAIN, t)
    if isinstance(value, dict):
        return {swap(k, t): swap(v, t) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(swap(v, t) for v in value)
    return value


def files_under(root):
    return sorted((p.relative_to(root).as_posix(), p.read_bytes() if p.is_file() else None)
                  for p in Path(root).rglob("*"))


@pytest.fixture
def env(tmp_path, monkeypatch, capsys):
    return types.SimpleNamespace(tmp=tmp_path, monkeypatch=monkeypatch, capsys=capsys)


# ------------------------------------------------------------------ ostrel


def blob_fields(env, t):
    blob = ostrel.MemoryBlob(t, memory_type=t, tags=[t], keywords=[t], persons=[t], metadata={t: [t]},
                             created_at=t)
    fields = ["content", "memory_type", "tags", "keywords", "persons", "metadata", "created_at"]
    want = [t, t, [t], [t], [t], {t: [t]}, t]
    later = ostrel.MemoryBlob(PLAIN)
    for name, value in zip(fields, want):
        setattr(later, name, value)
    stored = blob.to_dict()
    return [("fields", [getattr(blob, f) for f in fields], want),
            ("set fields", [getattr(later, f) for f in fields], want),
            ("to_dict", [stored[f] for f in fields], want),
            ("from_dict", [getattr(ostrel.MemoryBlob.from_dict(stored), f) for f in fields], want)]


def blob_repr(env, t):
    blob = ostrel.MemoryBlob(t, memory_type=t, created_at=t)
    twin = ostrel.MemoryBlob(PLAIN, memory_type=PLAIN, created_at=PLAIN)
    return [("repr", repr(blob), shown(repr(twin), t, (twin.sha, blob.sha)))]


def commit_fields(env, t):
    commit = ostrel.MemoryCommit(t, t, t, t, parents=[t], timestamp=t, stats={t: t})
    fields = ["tree_sha", "message", "author", "agent_id", "parents", "timestamp", "stats"]
    want = [t, t, t, t, [t], t, {t: t}]
    later = ostrel.MemoryCommit(PLAIN, PLAIN, PLAIN, PLAIN)
    for name, value in zip(fields, want):
        setattr(later, name, value)
    twin = ostrel.MemoryCommit(PLAIN, PLAIN, PLAIN, PLAIN, timestamp=PLAIN)
    plain_commit = ostrel.MemoryCommit(t, PLAIN, PLAIN, PLAIN, timestamp=PLAIN)
    return [("fields", [getattr(commit, f) for f in fields], want),
            ("set fields", [getattr(later, f) for f in fields], want),
            ("from_dict", [getattr(ostrel.MemoryCommit.from_dict(commit.to_dict()), f) for f in fields], want),
            ("repr", repr(plain_commit), shown(repr(twin), t, (twin.sha, plain_commit.sha)))]


def tree_entries(env, t):
    entry = ostrel.TreeEntry(t, t, t, t)
    fields = ["mode", "sha", "path", "name"]
    later = ostrel.TreeEntry(PLAIN, PLAIN, PLAIN, PLAIN)
    for name in fields:
        setattr(later, name, t)
    tree = ostrel.CognitiveTree([ostrel.TreeEntry("episodic", SHA, PLAIN, PLAIN), entry])
    found = tree.get_entry(t)
    twin = ostrel.TreeEntry(PLAIN, PLAIN, PLAIN, PLAIN)
    return [("fields", [getattr(entry, f) for f in fields], [t] * 4),
            ("set fields", [getattr(later, f) for f in fields], [t] * 4),
            ("to_dict", entry.to_dict(), dict.fromkeys(fields, t)),
            ("get_entry", found is not None and [found.path, found.name], [t, t]),
            ("entries", [e.name for e in tree.entries], [PLAIN, t]),
            ("tree from_dict", [e.name for e in ostrel.CognitiveTree.from_dict(tree.to_dict()).entries], [PLAIN, t]),
            ("repr", repr(entry), shown(repr(twin), t))]


def stored_objects(env, t):
    store = ostrel.Ostrel(str(env.tmp / "history"))
    blob = ostrel.MemoryBlob(t, memory_type=t, tags=[t], keywords=[t], persons=[t], metadata={t: t},
                             created_at=t)
    blob_id = store.store_blob(blob)
    tree_id = store.store_tree(ostrel.CognitiveTree([ostrel.TreeEntry(t, blob_id, t, t)]))
    commit_id = store.store_commit(ostrel.MemoryCommit(tree_id, t, t, t, timestamp=t))
    got_blob, got_tree, got_commit = store.get_blob(blob_id), store.get_tree(tree_id), store.get_commit(commit_id)
    entry = got_tree.entries[0]
    return [("blob", [got_blob.content, got_blob.memory_type, got_blob.tags, got_blob.keywords, got_blob.persons,
                      got_blob.metadata, got_blob.created_at], [t, t, [t], [t], [t], {t: t}, t]),
            ("blob equal", got_blob == blob, True),
            ("tree", [entry.mode, entry.path, entry.name, got_tree.get_entry(t).name], [t, t, t, t]),
            ("commit", [got_commit.message, got_commit.author, got_commit.agent_id, got_commit.timestamp],
             [t, t, t, t]),
            ("read_object", store.read_object(blob_id)["content"], t)]


def dag_answers(env, t):
    dag = ostrel.MemoryDAG(str(env.tmp / "history"))
    dag.add("first " + PLAIN)
    first = dag.commit(PLAIN)
    dag.add(t, memory_type=t, tags=[t], keywords=[t], persons=[t])
    staged = dag.index[0]
    status = dag.status()["memories"][0]
    commit = dag.commit(t, author=t)
    shown_commit = dag.show(commit)
    exported = [m for m in dag.export_state(commit)["memories"] if m["content"] == t][0]
    diff = dag.diff(first, commit)["added"][0]
    found = dag.search(t)
    return [("index", [staged.content, staged.memory_type, staged.tags], [t, t, [t]]),
            ("status", [status["content"], status["type"]], [t, t]),
            ("show", [shown_commit["message"], shown_commit["author"],
                      [[e["mode"], e["name"]] for e in shown_commit["tree"]["entries"] if e["mode"] != "episodic"]],
             [t, t, [[t, t]]]),
            ("export_state", [exported["content"], exported["type"], exported["tags"], exported["persons"]],
             [t, t, [t], [t]]),
            ("diff", [diff["content"], diff["type"]], [t, t]),
            ("search", [hit["content"] for hit in found], [t]),
            ("log", [c["message"] for c in dag.log(2)], [t, PLAIN]),
            ("checkout", dag.checkout(commit)["message"], t)]


def current_agent(env, t):
    dag = ostrel.MemoryDAG(str(env.tmp / "history"))
    dag.set_agent(t)
    return [("current_agent", dag.current_agent, t), ("_current_agent", dag._current_agent, t),
            ("status", dag.status()["current_agent"], t)]


def refs_named_by_the_text(env, t):
    """A branch or tag named by the text: a file name, so the host makes it
    only where it can encode the name, and lists it back as the same str."""
    dag = ostrel.MemoryDAG(str(env.tmp / "history"))
    dag.add(PLAIN)
    commit = dag.commit(PLAIN)
    host = encode_failure(lambda: os.fsencode(t))
    before = files_under(env.tmp / "history")
    if host != "answers":
        assert encode_failure(lambda: dag.tag(t)) == host
        assert encode_failure(lambda: dag.branch(t)) == host
        return [("files", files_under(env.tmp / "history"), before)]
    return [("tag", dag.tag(t), commit), ("list_tags", dag.list_tags(), {t: commit}),
            ("branch", dag.branch(t), commit), ("list_branches", dag.list_branches()[t], commit),
            ("checkout_branch", dag.checkout_branch(t)["checked_out"], commit),
            ("store tags", dag.store.list_tags(), {t: commit}), ("get_tag", dag.store.get_tag(t), commit)]


def missing_refs(env, t):
    """No ref of that name: the host's os.path.exists() is False, also for a
    path it cannot encode, so the answers are those of any missing name."""
    store = ostrel.Ostrel(str(env.tmp / "history"))
    dag = ostrel.MemoryDAG(str(env.tmp / "history"))
    return [("get_branch", outcome(lambda: store.get_branch(t)), ("answer", None)),
            ("get_tag", outcome(lambda: store.get_tag(t)), ("answer", None)),
            ("get_agent_head", outcome(lambda: store.get_agent_head(t)), ("answer", None)),
            ("_resolve_ref", outcome(lambda: store._resolve_ref("refs/heads/" + t)), ("answer", None)),
            ("checkout_branch", outcome(lambda: dag.checkout_branch(t)),
             ("answer", {"error": f"Branch '{t}' not found"}))]


def head_of_an_unwritable_name(env, t):
    """HEAD is UTF-8 text: the host's write of it fails on any surrogate,
    before the file is touched."""
    store = ostrel.Ostrel(str(env.tmp / "history"))
    head = Path(store.root_path) / "HEAD"
    twin = ostrel.Ostrel(str(env.tmp / "twin"))
    twin.set_head("refs/heads/" + PLAIN)
    text = (Path(twin.root_path) / "HEAD").read_bytes().decode("utf-8").replace(PLAIN, t)
    before = head.read_bytes()
    got = outcome(lambda: store.set_head("refs/heads/" + t))
    return [("set_head", got, outcome(lambda: text.encode("utf-8"))),
            ("HEAD bytes", head.read_bytes(), before), ("get_head", store.get_head(), twin.get_head())]


def undecodable_ref_files(env, t):
    """A HEAD or ref file whose bytes are not UTF-8 fails in the host's decode."""
    store = ostrel.Ostrel(str(env.tmp / "history"))
    head = b"ref: refs/heads/" + raw_bytes(t) + b"\n"
    (Path(store.root_path) / "HEAD").write_bytes(head)
    ref = raw_bytes(t) + b"\n"
    os.makedirs(store.heads_path, exist_ok=True)
    (Path(store.heads_path) / "main").write_bytes(ref)
    return [("get_head", outcome(store.get_head), outcome(lambda: head.decode("utf-8"))),
            ("get_branch", outcome(lambda: store.get_branch("main")), outcome(lambda: ref.decode("utf-8"))),
            ("list_branches", outcome(store.list_branches), outcome(lambda: ref.decode("utf-8")))]


def root_folder_name(env, t):
    """The store's folder named by the text: its folder properties are the
    host's joins of that str, or the host's failure to make the folder."""
    root = str(env.tmp / t)
    host = encode_failure(lambda: os.makedirs(root))
    if host != "answers":
        return [("open", encode_failure(lambda: ostrel.Ostrel(root)), host),
                ("files", [p.name for p in env.tmp.iterdir()], [])]
    shutil.rmtree(os.fsencode(root))
    store = ostrel.Ostrel(root)
    twin = ostrel.Ostrel(str(env.tmp / PLAIN))
    names = ["root_path", "objects_path", "refs_path", "heads_path", "tags_path", "agents_path"]
    return [(name, getattr(store, name), getattr(twin, name).replace(PLAIN, t)) for name in names] + [
        ("_object_path", store._object_path(SHA), twin._object_path(SHA).replace(PLAIN, t)),
        ("dag store", ostrel.MemoryDAG(root).store.root_path, root)]


def ref_name_errors(env, t):
    """An engine error that quotes the caller's name keeps it intact."""
    store = ostrel.Ostrel(str(env.tmp / "history"))
    twin = outcome(lambda: store.set_branch("a/" + PLAIN, SHA))
    assert twin[0] is ValueError
    return [("set_branch", outcome(lambda: store.set_branch("a/" + t, SHA)), (ValueError, twin[1].replace(PLAIN, t))),
            ("update_ref", outcome(lambda: store.update_ref("refs/../" + t, SHA)),
             (ValueError, outcome(lambda: store.update_ref("refs/../" + PLAIN, SHA))[1].replace(PLAIN, t)))]


# ------------------------------------------------------------------ dravik, zindle, plenth


def memory_store(env, name="data"):
    return dravik.LocalDravik(str(env.tmp / name), enable_vectors=False)


def memory_answers(env, t):
    store = memory_store(env)
    memory_id = store.add_memory("bot", "zebra " + t, memory_type=t, lossless_restatement="zebra " + t, keywords=[t],
                                 persons=[t], entities=[t], topic=t, metadata={t: t})
    listed = store.list_memories("bot", memory_type=t)[0]
    hits = store.search_memory("bot", "zebra", memory_type=t)
    fields = ["content", "memory_type", "lossless_restatement", "keywords", "persons", "entities", "topic",
              "metadata"]
    want = ["zebra " + t, t, "zebra " + t, [t], [t], [t], t, {t: t}]
    return [("list_memories", [listed[f] for f in fields], want),
            ("search_memory", [[hit[f] for f in fields] for hit in hits], [want]),
            ("count", store.count_memories("bot", t), 1),
            ("logs", store.list_logs("bot")[0]["resource_id"], memory_id)]


def document_answers(env, t):
    store = memory_store(env)
    doc_id = store.add_document("bot", t, "body", folder=t, content_type=t, description=t, tags=[t],
                                metadata={t: t})
    (listed,) = store.list_documents("bot", folder=t)
    fields = ["filename", "folder", "content_type", "description", "tags", "metadata"]
    return [("list_documents", [listed[f] for f in fields], [t, t, t, t, [t], {t: t}]),
            ("id", listed["id"], doc_id), ("count", store.count_documents("bot", t), 1)]


def checkpoint_answers(env, t):
    store = memory_store(env)
    store.add_memory("bot", PLAIN)
    checkpoint_id = store.create_checkpoint("bot", t, checkpoint_type=t, description=t, metadata={t: t})
    (listed,) = store.list_checkpoints("bot", checkpoint_type=t)
    history = store.get_history("bot")
    return [("list_checkpoints", [listed[f] for f in ("id", "name", "checkpoint_type", "description", "metadata")],
             [checkpoint_id, t, t, t, {t: t}]),
            ("history", [c["message"] for c in history], [f"Checkpoint: {t}"]),
            ("count", store.count_checkpoints("bot", t), 1)]


def log_answers(env, t):
    store = memory_store(env)
    store._log_activity("bot", t, t, t, t, t, t, {t: [t]})
    (listed,) = store.list_logs("bot", log_type=t)
    fields = ["log_type", "action", "resource_type", "resource_id", "actor_type", "actor_id", "details"]
    return [("list_logs", [listed[f] for f in fields], [t] * 6 + [{t: [t]}]),
            ("get_log_by_id", store.get_log_by_id("bot", listed["id"])["details"], {t: [t]})]


def agent_ids(env, t):
    """An agent id that add_memory takes answers the agent's counts: its
    history ref is a missing file to the host, as for any new agent. The
    twin is a plain id that names the same folder."""
    folder = "".join(c if c.isalpha() or c.isnumeric() or c in "_-" else "_" for c in t)
    store, twin = memory_store(env), memory_store(env, "twin")
    for s, agent in ((store, t), (twin, folder)):
        s.add_memory(agent, PLAIN)
    want = twin.get_agent_stats(folder)
    want["agent_id"] = t
    face, face_twin = zindle.Zindle(str(env.tmp / "face")), zindle.Zindle(str(env.tmp / "face-twin"))
    face.add_memory(t, [{"content": PLAIN}])
    face_twin.add_memory(folder, [{"content": PLAIN}])
    face_want = face_twin.get_agent_stats(folder)
    face_want["agent_id"] = t
    env.capsys.readouterr()
    return [("get_agent_stats", outcome(lambda: store.get_agent_stats(t)), ("answer", want)),
            ("get_history", outcome(lambda: store.get_history(t)), ("answer", [])),
            ("zindle stats", outcome(lambda: face.get_agent_stats(t)), ("answer", face_want)),
            ("list_agents", store.list_agents(), [folder])]


def failing_vector_step(env, t, stream):
    """A vector store whose add_vector fails with a message quoting the text:
    add_memory prints "[Dravik] Failed to generate vector for <id>: <message>"
    and goes on. Where the stream cannot take the line (the capture's strict
    UTF-8), the line is lost, never the operation: the add completes, its
    record and its log entry both stored (the host's print would raise there,
    between the two)."""

    class QuotingStore(vesker.LocalVesker):
        def add_vector(self, agent_id, entry_id, text):
            raise RuntimeError(f"cannot embed {text}")

    own = QuotingStore(str(env.tmp / "vectors"))
    env.monkeypatch.setattr(vesker, "get_vesker", lambda root_path: own)
    store = dravik.LocalDravik(str(env.tmp / "data"))
    if stream == "text":
        env.monkeypatch.setattr(sys, "stderr", io.StringIO())
    else:
        env.capsys.readouterr()
    got = outcome(lambda: store.add_memory("bot", t))
    printed = sys.stderr.getvalue() if stream == "text" else env.capsys.readouterr().err
    (record,) = store.list_memories("bot")
    line = f"[Dravik] Failed to generate vector for {record['id']}: cannot embed {t}"
    host = outcome(lambda: print(line, file=sys.stderr))
    if stream == "text":
        host_printed = sys.stderr.getvalue()[len(printed):]
        return [("add_memory", got, ("answer", record["id"])), ("printed", printed.splitlines()[-1:], [line]),
                ("host print", host_printed, line + "\n"), ("record", record["content"], t),
                ("log", [e["resource_id"] for e in store.list_logs("bot")], [record["id"]])]
    assert host[0] is UnicodeEncodeError  # the stream really refuses the line
    env.capsys.readouterr()
    return [("add_memory", got, ("answer", record["id"])), ("record", record["content"], t),
            ("log", [e["resource_id"] for e in store.list_logs("bot")], [record["id"]])]


def session_fields(env, t):
    session = zindle.SessionContext(t, t, started_at=t, last_activity=t, working_memory=[{t: t}],
                                    recent_queries=[t], conversation_summary=t, key_points=[t])
    fields = ["agent_id", "session_id", "started_at", "last_activity", "working_memory", "recent_queries",
              "conversation_summary", "key_points"]
    want = [t, t, t, t, [{t: t}], [t], t, [t]]
    later = zindle.SessionContext(PLAIN, PLAIN)
    for name, value in zip(fields[2:], want[2:]):
        setattr(later, name, value)
    return [("fields", [getattr(session, f) for f in fields], want),
            ("set fields", [getattr(later, f) for f in fields[2:]], want[2:]),
            ("to_dict", session.to_dict(),
             {**{f: w for f, w in zip(fields, want) if f != "working_memory"}, "working_memory_count": 1})]


def zindle_answers(env, t):
    face = zindle.Zindle(str(env.tmp / "face"))
    added = face.add_memory("bot", [{"lossless_restatement": "zebra " + t, "topic": t, "persons": [t],
                                     "keywords": [t]}])
    listed = face.list_memories("bot", filter_topic=t)
    # The person filter looks in the text form of the persons list, where
    # the host's repr() shows a surrogate escaped: the escape matches, the
    # surrogate itself does not.
    by_person = [face.list_memories("bot", filter_person=asked)["memories"] for asked in (t, repr(t)[1:-1])]
    person_want = [["zebra " + t] if asked.lower() in str([t]).lower() else [] for asked in (t, repr(t)[1:-1])]
    exported = face.export_memories("bot")
    face.session_start("bot", auto_pull_context=False)
    query = "zebra " + t
    found = face.search_memory("bot", query)
    known = face.what_do_i_know("bot")
    session = face._sessions["bot"]
    env.capsys.readouterr()
    return [("added", added["status"], "OK"),
            ("list_memories topic", [[m["lossless_restatement"], m["topic"], m["persons"], m["keywords"]]
                                     for m in listed["memories"]], [["zebra " + t, t, [t], [t]]]),
            ("list_memories person", [[m["lossless_restatement"] for m in found] for found in by_person], person_want),
            ("export", [m["topic"] for m in exported["memories"]], [t]),
            ("search_memory", [found["query"], [m["lossless_restatement"] for m in found["results"]]],
             [query, ["zebra " + t]]),
            ("what_do_i_know", [known["known_persons"], known["topics"], known["recent_context"]],
             [[t], [t], ["zebra " + t]]),
            ("recent_queries", session.recent_queries, [query])]


def folder_view_answers(env, t):
    store = memory_store(env)
    view = plenth.LocalPlenth(store)
    store.add_document("bot", t, "body", folder="knowledge")
    nodes = view.list_dir("bot", "documents/knowledge")
    node = plenth.FileNode(name=t, path=t, type="file", last_modified=t, content_type=t, id=t)
    twin = plenth.FileNode(name=PLAIN, path=PLAIN, type="file", last_modified=PLAIN, content_type=PLAIN, id=PLAIN)
    fields = ["name", "path", "last_modified", "content_type", "id"]
    return [("list_dir", [n["name"] for n in nodes], [t]),
            ("node fields", [getattr(node, f) for f in fields], [t] * 5),
            ("node to_dict", [node.to_dict()[f] for f in fields], [t] * 5),
            ("node repr", repr(node), shown(repr(twin), t))]


# ------------------------------------------------------------------ embedding, vesker, hurlen


def client_settings(env, t):
    url = "http://127.0.0.1:9/" + t
    cache = str(env.tmp / t)
    client = embedding.RemoteEmbeddingClient(api_url=url, api_key=t, model_name=t, cache_path=cache)
    twin = embedding.RemoteEmbeddingClient(api_url=url, cache_path=str(env.tmp / PLAIN))
    env.capsys.readouterr()
    return [("api_url", client.api_url, url), ("api_key", client.api_key, t), ("model_name", client.model_name, t),
            ("_cache_path", client._cache_path, twin._cache_path.replace(PLAIN, t))]


def module_getattr(env, t):
    name = t + "x"
    pairs = []
    for module in (embedding, vesker, hurlen):
        plain_module = types.ModuleType(module.__name__)
        pairs += [(module.__name__ + " getattr", outcome(lambda: getattr(module, name)),
                   outcome(lambda: getattr(plain_module, name))),
                  (module.__name__ + " hasattr", outcome(lambda: hasattr(module, name)), ("answer", False)),
                  (module.__name__ + " default", outcome(lambda: getattr(module, name, 7)), ("answer", 7))]
    return pairs


def certificate_file_name(env, t):
    """SSL_CERT_FILE naming a file whose name is the text, missing or a copy
    of the tests' certificate: the client's context holds what the host's
    create_default_context(cafile=...) loads, no roots where that fails."""
    pairs = []
    for present in (False, True):
        path = str(env.tmp / f"{present}-{t}.pem")
        if present:
            shutil.copyfile(CERT, os.fsencode(path))
        env.monkeypatch.setenv("SSL_CERT_FILE", path)
        context = outcome(lambda: embedding.RemoteEmbeddingClient().ssl_context)
        try:
            want = ssl.create_default_context(cafile=path).get_ca_certs()
        except OSError:
            want = []
        got = context[1].get_ca_certs() if context[0] == "answer" else context
        pairs.append((f"roots, file present: {present}", got, want))
        if context[0] == "answer":
            pairs.append(("verifies", (context[1].verify_mode, context[1].check_hostname), (ssl.CERT_REQUIRED, True)))
    env.capsys.readouterr()
    return pairs


def vector_store_answers(env, t):
    client = embedding.RemoteEmbeddingClient(cache_embeddings=False)
    store = vesker.LocalVesker(str(env.tmp / "vectors"), embedding_client=client, auto_embed=False)
    store._save_vectors("bot", {t: [1.0, 0.0]})
    memories = [{"id": t, "content": "zebra " + t, "keywords": [t], "persons": [t]}]
    hits = store.keyword_search("zebra", memories, 5)
    env.capsys.readouterr()
    return [("_load_vectors", store._load_vectors("bot"), {t: [1.0, 0.0]}),
            ("get_vector", store.get_vector("bot", t).tolist(), [1.0, 0.0]),
            ("keyword_search", [[h["id"], h["content"], h["keywords"], h["persons"]] for h in hits],
             [[t, "zebra " + t, [t], [t]]]),
            ("delete_vector", store.delete_vector("bot", t), True)]


def retriever_answers(env, t):
    retriever = hurlen.Hurlen(vesker=None, config=hurlen.RetrievalConfig())
    memories = [{"id": t, "content": "zebra " + t, "keywords": [t], "persons": [t]}]
    hits = retriever.search_keyword_only("zebra", memories, 5)
    bounds = {"start": t, "end": "2026-01-01"}
    got = outcome(lambda: retriever._apply_symbolic_filter([{"id": "m", "hybrid_score": 0.5}],
                                                           {"time_filter": bounds}))
    return [("search_keyword_only", [[h["id"], h["content"], h["persons"]] for h in hits],
             [[t, "zebra " + t, [t]]]),
            ("isoformat message", got, outcome(lambda: datetime.fromisoformat(t)))]


# ------------------------------------------------------------------ the code half


def code_store_answers(env, t):
    store = corvane.CodingContextStore(str(env.tmp / "code"))
    stored = store.store_file_context(agent_id="bot", file_path=t, content="x = 1\n", language=t, keywords=[t],
                                      content_summary=t)
    got = store.retrieve_file_context("bot", t)
    store.cache_chunk({"hash_id": t, "content": t, "name": t})
    listed = store.list_code_mems("bot")
    return [("store_file_context", stored["file_path"], t), ("retrieve_file_context", got["file_path"], t),
            ("list_code_mems", [item["file_path"] for item in listed["items"]], [t]),
            ("get_cached_chunk", store.get_cached_chunk(t), {"hash_id": t, "content": t, "name": t})]


def data_type_errors(env, t):
    store = corvane.CodingContextStore(str(env.tmp / "code"))
    twin = outcome(lambda: store._load_agent_data("bot", "a/" + PLAIN))
    assert twin[0] is ValueError
    return [("_load_agent_data", outcome(lambda: store._load_agent_data("bot", "a/" + t)),
             (ValueError, twin[1].replace(PLAIN, t)))]


def indexed_file_names(env, t):
    """The code index over a project file named by the text: where the host
    can make the file it is read and chunked; where it cannot, the file is
    missing to the host. Chunks handed over by the caller need no file."""
    project = env.tmp / "project"
    project.mkdir()
    env.monkeypatch.chdir(project)
    api = tamsel.Tamsel(str(env.tmp / "root"))
    name = t + ".py"
    given = "given " + t + ".rs"
    if fs_encodable(name):
        write_named(name, "def hello():\n    return 1\n")
        want = {"file_path": name, "message": "File chunks stored. Count: 2"}
    else:
        want = {"status": "error", "message": f"File not found for auto-chunking: {name}"}
    answer = api.index_file("bot", name)
    given_answer = api.index_file("bot", given, [{"name": "hello_" + PLAIN, "content": "fn hello() {}",
                                                  "type": "function", "start_line": 1}])
    listed = [item["file_path"] for item in api.list_indexed_files("bot")["items"]]
    found = api.search_codebase("bot", "hello")
    env.capsys.readouterr()
    indexed = [name] if fs_encodable(name) else []
    return [("index_file", answer, want),
            ("given chunks", given_answer, {"file_path": given, "message": "File chunks stored. Count: 1"}),
            ("list_indexed_files", sorted(listed), sorted(indexed + [given])),
            ("search_codebase", sorted({hit["file_path"] for hit in found["results"]}), sorted(indexed + [given])),
            ("summarize_context", api.summarize_context("bot", given)["file"], given)]


def retriever_of_code(env, t):
    store = corvane.CodingContextStore(str(env.tmp / "code"))
    vectors = vontar.Vontar(str(env.tmp / "code"), embedding.RemoteEmbeddingClient(cache_embeddings=False))
    chunk = {"name": "parse_" + PLAIN, "content": "def parse_tokens(): pass", "type": "function",
             "keywords": ["parser"], "start_line": 1, "end_line": 1}
    store.store_file_chunks("bot", t, [chunk], language="python")
    answer = Quenlo(store, vectors).search("bot", "parse tokens")
    env.capsys.readouterr()
    return [("search", [r["file_path"] for r in answer["results"]], [t])]


def builder_answers(env, t):
    chunk = {"name": t, "content": "def f(): pass", "type": "function", "signature": t}
    enriched = brovak.Brovak._enrich_keywords(dict(chunk))
    twin = brovak.Brovak._generate_qa_hints(dict(chunk, name=PLAIN, signature=PLAIN))
    return [("_enrich_keywords", [enriched["name"], enriched["signature"], t in enriched["keywords"]],
             [t, t, True]),
            ("_generate_qa_hints", brovak.Brovak._generate_qa_hints(dict(chunk)), [h.replace(PLAIN, t) for h in twin])]


def code_folder_view(env, t):
    node = fennick.CodingFileNode(name=t, path=t, type="file", last_modified=t, content_type=t, id=t, language=t)
    twin = fennick.CodingFileNode(name=PLAIN, path=PLAIN, type="file", last_modified=PLAIN, content_type=PLAIN,
                                  id=PLAIN, language=PLAIN)
    fields = ["name", "path", "last_modified", "content_type", "id", "language"]
    return [("fields", [getattr(node, f) for f in fields], [t] * 6),
            ("to_dict", node.to_dict(), swap(twin.to_dict(), t)),
            ("repr", repr(node), shown(repr(twin), t))]


def code_vectors(env, t):
    store = vontar.Vontar(str(env.tmp / "code"), embedding.RemoteEmbeddingClient(cache_embeddings=False))
    store.add_vector_raw("bot", t, [0.5])
    env.capsys.readouterr()
    return [("get_vector", store.get_vector("bot", t), [0.5]),
            ("get_vectors_batch", store.get_vectors_batch("bot", [t, PLAIN]), {t: [0.5]}),
            ("_vector_cache", list(store._vector_cache["bot"]), [t]),
            ("delete_vectors", store.delete_vectors("bot", [t]), 1)]


def chunker_answers(env, t):
    chunks = skelby.PythonChunker().chunk_file("def hello():\n    return 1\n", t + ".py")
    twin = skelby.PythonChunker().chunk_file("def hello():\n    return 1\n", PLAIN + ".py")
    # A chunk's id is the hash of its text's UTF-8 bytes, which the host
    # cannot make of a lone surrogate.
    content = f"first line\n{t}\n"
    return [("detect_language", skelby.detect_language(t + ".py"), "python"),
            ("chunks", [c.to_dict() for c in chunks], [swap(c.to_dict(), t) for c in twin]),
            ("text chunk", encode_failure(lambda: skelby.TextChunker().chunk_file(content, "notes.txt")),
             encode_failure(lambda: content.encode("utf-8")))]


def tree_index_answers(env, t):
    index = ribwork.BSTIndex()
    index.insert(t, t)
    index.insert(PLAIN, PLAIN)
    skeleton = ribwork.ContextTreeBuilder().build(
        [{"name": t, "type": "function", "start_line": 1, "end_line": 2, "content": "x"}], t)
    twin = ribwork.ContextTreeBuilder().build(
        [{"name": PLAIN, "type": "function", "start_line": 1, "end_line": 2, "content": "x"}], PLAIN)
    path_twin = ribwork.retrieve_path(twin, PLAIN)
    return [("keys", sorted(index.keys()), sorted([t, PLAIN])), ("search", index.search(t), [t]),
            ("prefix_search", index.prefix_search(t[:-1]), [t]), ("contains", t in index, True),
            ("build", repr(skeleton), shown(repr(twin), t)),
            ("retrieve_path", ribwork.retrieve_path(skeleton, t), [p.replace(PLAIN, t) for p in path_twin]),
            ("remove", index.remove(t), True)]


# ------------------------------------------------------------------ printed lines

REFERENCE_WALK = "import pkgutil\n" + LIST_SUBMODULES


def module_listing(env, t):
    """The module lister over a package with a module whose file name is not
    UTF-8, a name and an error message holding the text: its printed lines
    are the host's, written to a stream that takes any str."""
    env.monkeypatch.setattr(sys, "dont_write_bytecode", True)
    # Loading the lister runs it once over the installed MCP package.
    mirrow = importlib.import_module("quarrin_mcp.nimbrel.mirrow")
    env.capsys.readouterr()
    outputs = []
    for run in ("engine", "host"):
        package = f"textpkg_{run}"
        folder = env.tmp / run / package
        folder.mkdir(parents=True)
        (folder / "__init__.py").write_text("")
        (folder / "broken.py").write_text(f"raise ValueError({t!a})\n")
        (folder / "named.py").write_text(f"globals()[{'Message' + t!a}] = 1\n")
        write_named(folder / (TEXTS["fsname"] + ".py"), "class OwnMessage: pass\n")
        env.monkeypatch.syspath_prepend(str(env.tmp / run))
        module = __import__(package)
        stream, kept = io.StringIO(), sys.stdout
        sys.stdout = stream
        try:
            if run == "engine":
                mirrow.list_submodules(module)
            else:
                scope = {}
                exec(REFERENCE_WALK, scope)
                scope["list_submodules"](module)
        finally:
            sys.stdout = kept
            for name in [n for n in sys.modules if n.startswith(package)]:
                del sys.modules[name]
        outputs.append(stream.getvalue().replace(package, "PKG"))
    return [("printed", outputs[0], outputs[1])]


def import_check_line(env, t):
    """The import check prints the ImportError's message as the host's
    print() does; run in a child interpreter, since loading the module runs
    it, with a stream that shows any surrogate as an escape."""
    fixture = env.tmp / "fixture" / "mcp"
    (fixture / "server").mkdir(parents=True)
    for name in ("__init__.py", "server/__init__.py"):
        (fixture / name).write_text("")
    (fixture / "server" / "fastmcp.py").write_text("class FastMCP: pass\nclass Context: pass\n")
    (fixture / "types.py").write_text(f"raise ImportError({t!a})\n")
    package_root = str(Path(quarrin_mcp.__file__).resolve().parent.parent)
    child_env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(fixture.parent), package_root]),
                     PYTHONDONTWRITEBYTECODE="1", PYTHONIOENCODING="utf-8:backslashreplace")
    runs = [subprocess.run([sys.executable, "-c", code], cwd=env.tmp, env=child_env, capture_output=True,
                           text=True, encoding="utf-8") for code in
            ("import quarrin_mcp.nimbrel.crandle\n", IMPORT_CHECK)]
    return [("printed", [(r.stdout, r.returncode) for r in runs[:1]], [(r.stdout, r.returncode) for r in runs[1:]])]


# ------------------------------------------------------------------ the table

CASES = {
    "ostrel-blob-fields": blob_fields,
    "ostrel-blob-repr": blob_repr,
    "ostrel-commit-fields-repr": commit_fields,
    "ostrel-tree-entries": tree_entries,
    "ostrel-stored-objects": stored_objects,
    "ostrel-dag-answers": dag_answers,
    "ostrel-current-agent": current_agent,
    "ostrel-refs-named-by-text": refs_named_by_the_text,
    "ostrel-missing-refs": missing_refs,
    "ostrel-head-unwritable": head_of_an_unwritable_name,
    "ostrel-undecodable-refs": undecodable_ref_files,
    "ostrel-root-folder-name": root_folder_name,
    "ostrel-ref-name-errors": ref_name_errors,
    "dravik-memories": memory_answers,
    "dravik-documents": document_answers,
    "dravik-checkpoints": checkpoint_answers,
    "dravik-logs": log_answers,
    "dravik-zindle-agent-ids": agent_ids,
    "dravik-vector-failure-text-stream": lambda env, t: failing_vector_step(env, t, "text"),
    "dravik-vector-failure-strict-stream": lambda env, t: failing_vector_step(env, t, "strict"),
    "zindle-session-fields": session_fields,
    "zindle-answers": zindle_answers,
    "plenth-folder-view": folder_view_answers,
    "embedding-client-settings": client_settings,
    "embedding-vesker-hurlen-getattr": module_getattr,
    "embedding-certificate-file-name": (certificate_file_name, FILE_NAME_TEXTS),
    "vesker-answers": vector_store_answers,
    "hurlen-answers": retriever_answers,
    "corvane-answers": code_store_answers,
    "corvane-data-type-errors": data_type_errors,
    "tamsel-indexed-file-names": indexed_file_names,
    "quenlo-search": retriever_of_code,
    "brovak-keywords-hints": builder_answers,
    "fennick-nodes": code_folder_view,
    "vontar-vectors": code_vectors,
    "skelby-chunks": chunker_answers,
    "ribwork-index-tree": tree_index_answers,
    "mirrow-printed-lines": module_listing,
    "crandle-printed-line": import_check_line,
}


def table():
    for name, case in CASES.items():
        case, kinds = case if isinstance(case, tuple) else (case, TEXTS)
        for kind in kinds:
            yield pytest.param(case, TEXTS[kind], id=f"{name}-{kind}")


@pytest.mark.parametrize("case, text", list(table()))
def test_answers_carry_texts_as_the_host(env, case, text):
    for label, got, want in case(env, text):
        assert got == want, label
