"""One fixed run over both halves of the engine, made in a child host under
some locale and time zone (see test_locale_parity.py).

    locale_workload.py CONFIG_JSON

CONFIG: {"setlocale_first": bool, "midway": null | {"setlocale": NAME} |
{"tz": ZONE}}. With setlocale_first the host calls
locale.setlocale(LC_ALL, "") before anything else, as many hosts do; the
midway change happens between the first and second part of the memory
half, as a host may change its locale or zone while the engine is in use.

It writes one JSON map (locale_env.write_result):
- "answers": what the engine answered, to hold against the reference run's
  answers once run-bound values (folders, ids, times) are normalised;
- "agree": [section, label, engine, host] rows, each the engine's value and
  what the host's own Python gives for the same thing in this process;
- "base" and "names": what the parent needs to normalise the answers.
Texts a row holds are the engine's as given; a row agrees when both are
equal.
"""
from __future__ import annotations

import datetime
import json
import locale
import os
import re
import sys
import time
import traceback

import hurlen_reference
from embedding_service import EmbeddingService
from host_clock import Readings
from locale_env import write_result

CONFIG = json.loads(sys.argv[1])
if CONFIG.get("setlocale_first"):
    locale.setlocale(locale.LC_ALL, "")

# A loopback embedding service gives every text a fixed vector, so vector
# files, semantic scores and hybrid ranks are part of the run; the client
# reads the endpoint when the first one is made.
SERVICE = EmbeddingService().start()
os.environ["REMOTE_EMBEDDING_URL"] = SERVICE.rest_url

from quarrin_mcp import _parity  # noqa: E402
from quarrin_mcp.nimbrel import hurlen  # noqa: E402
from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore  # noqa: E402
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel  # noqa: E402

AGENT = "me"
ISO_LOCAL = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?")

# Names for folders and files, in preference order; each run uses those its
# file-system encoding can hold. The reference (UTF-8) holds them all.
ROOT_NAMES = ["café-daten", "çalışma-verisi", "данные-памяти", "データ"]
AGENT_NAMES = ["müller", "ışık", "пётр", "山田"]
# Names no byte string of the encoding stands for: the first one a run's
# encoding cannot hold is the one it tries (a lone surrogate only UTF-8
# runs reach; os.fsencode refuses it too).
UNHELD = ["Жук", "ıi", "€uro", "\U0001f600", "x\ud800"]

# The project's files: path -> source. Identifiers, comments and texts are
# non-ASCII; every file's path is its own, so each search below is too.
FILES = {
    "plain.py": "import json\n\n\ndef load_settings(path):\n    return json.load(open(path))\n",
    "café.py": ('"""Café-Bestellungen: 2,5 € je Tasse."""\nimport json\nfrom plain import load_settings\n\n\n'
                "def bestellung_café(anzahl):\n    return anzahl * 2.5\n"),
    "größe.py": ('"""Größe berechnen: Straße, Maße."""\nimport os\n\n\nclass Straße:\n'
                 "    def länge(self):\n        return 42\n\n\ndef größe_berechnen(wert):\n    return wert * 1.5\n"),
    "çalışma.py": ('"""İstanbul çalışma planı: IŞIK ve ışık."""\n\n\ndef ışık_yak(sayı):\n'
                   "    return sayı + 1\n"),
    "данные.py": ('"""Данные о встрече в Москве."""\nimport json\n\n\ndef загрузить_данные(путь):\n'
                  "    return json.load(open(путь))\n"),
    "λόγος.py": '"""Ο ΛΟΓΟΣ της ΟΔΥΣΣΕΙΑΣ."""\n\n\ndef λόγος(ΟΔΥΣΣΕΑΣ):\n    return ΟΔΥΣΣΕΑΣ.lower()\n',
    "設定.py": '"""東京の設定ファイル。"""\n\n\ndef 設定を読む(名前):\n    return 名前 * 3\n',
    "módulo/ayuda.py": '"""Ayuda del módulo."""\nfrom café import bestellung_café\n\n\ndef ayuda():\n    return 0.5\n',
}
QUERIES = {
    "plain.py": "load settings", "café.py": "bestellung café", "größe.py": "größe berechnen straße",
    "çalışma.py": "ışık yak İSTANBUL", "данные.py": "загрузить данные", "λόγος.py": "ΛΟΓΟΣ λόγος",
    "設定.py": "設定を読む", "módulo/ayuda.py": "ayuda módulo",
}

# Memories in five scripts, with the case rules that differ between
# languages (Turkish dotted and dotless i, German sharp s, Greek final sigma).
MEMORIES = [
    ("İstanbul'da ılık bir sabah; IŞIK ve ışık.", ["İstanbul", "ışık"], ["Ayşe"], "hava", 0.75),
    ("Die Straße hat die Größe XL: Maße 1,5 m × 2,25 m.", ["Straße", "GRÖSSE"], ["Jürgen"], "maße", 0.5),
    ("Ο ΟΔΥΣΣΕΑΣ και η Σοφία στην Αθήνα.", ["ΟΔΥΣΣΕΑΣ"], ["Σοφία"], "ταξίδι", 0.25),
    ("Встреча в Москве в 15:30, бюджет 2,5 млн.", ["Москва"], ["Пётр"], "встреча", 1.0),
    ("東京で会議、予算は３０００円。", ["東京", "会議"], ["山田"], "会議", 0.1),
]
# Every kind of number a host's json keeps, and texts that look like numbers.
METADATA = {
    "int": 3, "neg": -7, "big": 10**30, "negbig": -(10**25), "float": 1.5, "third": 1 / 3, "tiny": 1e-05,
    "huge": 1e16, "neg_zero": -0.0, "nan": float("nan"), "inf": float("inf"), "ninf": float("-inf"),
    "true": True, "false": False, "none": None, "text": "3,14", "list": [0.1, 2, -3.5e-07],
    "nested": {"x": 2.5e+300, "y": 123456789.125},
}
MEMORY_QUERIES = ["istanbul ışık", "İSTANBUL", "ISIK", "straße", "STRASSE größe", "οδυσσεας", "ΟΔΥΣΣΕΑΣ",
                  "москва", "МОСКВА встреча", "東京", "1,5", "2.5"]

answers: dict = {}
agree: list = []


def check(section, label, engine, host):
    agree.append([section, label, engine, host])


def holds(name):
    try:
        os.fsencode(name)
        return True
    except UnicodeEncodeError:
        return False


def raised(call):
    """Runs call; the exception it raised as (type, str), or None."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - any kind is an answer here
        return [type(error).__name__, str(error)]
    return None


def outcome(call):
    try:
        return {"answer": call()}
    except Exception as error:  # noqa: BLE001
        return {"raised": type(error).__name__, "message": str(error)}


def attempt(label, call, default=None):
    """Runs one step; a step that raises is recorded as a disagreement (the
    host's run has no such failure) and the workload goes on with the next,
    so one fault does not hide the others."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001
        where = traceback.extract_tb(error.__traceback__)[-1]
        check("run", f"{label} runs", f"{type(error).__name__}: {error} (line {where.lineno})", "no exception")
        return default


def os_error(error):
    return [type(error).__name__, error.errno, error.strerror, error.filename, str(error)]


class Clock:
    """The host's clock around engine calls: a local time the engine makes
    during a call must be one the host's datetime reads, in the zone the
    host has then, as an instant between the host's readings before and
    after it (host_clock.Readings: midnight, a month's end or a zone's
    clocks going back between the readings change nothing)."""

    def __init__(self):
        self.readings = Readings()

    def check(self, label, stamp):
        inside = isinstance(stamp, str) and bool(ISO_LOCAL.fullmatch(stamp)) and self.readings.holds(stamp)
        check("times", label, stamp, stamp if inside else self.readings.shown())


def json_files_are_the_hosts(root, label):
    """Each JSON file the engine wrote under root is what the host's json
    writes for its content (numbers as repr, non-ASCII escaped)."""
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith(".json"):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            try:
                content = json.loads(text)
            except ValueError as error:
                check("files", f"{label}: {os.path.relpath(path, root)} parses", str(error), None)
                continue
            forms = [json.dumps(content, indent=2), json.dumps(content), json.dumps(content, sort_keys=True)]
            check("files", f"{label}: {os.path.relpath(path, root)}", text, text if text in forms else forms[0])


def switch_midway():
    midway = CONFIG.get("midway") or {}
    if "setlocale" in midway:
        locale.setlocale(locale.LC_ALL, midway["setlocale"])
    if "tz" in midway:
        os.environ["TZ"] = midway["tz"]
        time.tzset()


# ---------------------------------------------------------------- folders


BASE = os.path.realpath(os.getcwd())
mem_name = next(n for n in ROOT_NAMES if holds(n))
code_name = "code-" + mem_name
agent_name = next(n for n in AGENT_NAMES if holds(n))
unheld = next(n for n in UNHELD if not holds(n))
mem_root = os.path.join(BASE, mem_name)
code_root = os.path.join(BASE, code_name)
project = os.path.join(BASE, "projekt")


def made_folders():
    """The names in BASE as bytes, the way the OS keeps them."""
    return sorted(repr(n) for n in os.listdir(os.fsencode(BASE)) if not n.startswith(b"child_"))


# ---------------------------------------------------------------- memory half


def memory_first_part(mem):
    check("names", "the memory root's folder", made_folders(), sorted([repr(os.fsencode(mem_name))]))
    check("names", "the memory root", str(mem.root_path), mem_root)
    check("names", "the memory root holds its folders", os.path.isdir(os.path.join(mem_root, "agents")), True)
    ids = []
    for i, (content, keywords, persons, topic, importance) in enumerate(MEMORIES):
        clock = Clock()
        memory_id = mem.add_memory(AGENT, content, memory_type=["episodic", "semantic"][i % 2],
                                   keywords=keywords, persons=persons, topic=topic, importance=importance,
                                   metadata=dict(METADATA, index=i))
        ids.append(memory_id)
        record = mem.get_memory_by_id(AGENT, memory_id)
        clock.check(f"memory {i} created_at", record["created_at"])
        clock.check(f"memory {i} updated_at", record["updated_at"])
        answers[f"memory {i}"] = record
        check("numbers", f"memory {i} metadata", repr(record["metadata"]), repr(dict(METADATA, index=i)))
    answers["search"] = {q: mem.search_memory(AGENT, q, top_k=5) for q in MEMORY_QUERIES}
    answers["semantic"] = {q: mem.semantic_search_memory(AGENT, q, top_k=3) for q in MEMORY_QUERIES[:4]}
    answers["hybrid"] = {q: mem.hybrid_search_memory(AGENT, q, top_k=3) for q in MEMORY_QUERIES[:4]}
    return ids


def memory_records(mem, ids):
    clock = Clock()
    answers["update"] = mem.update_memory(AGENT, ids[0], {"importance": 0.875, "metadata": {"ratio": 2.5e-3}})
    record = mem.get_memory_by_id(AGENT, ids[0])
    clock.check("updated memory updated_at", record["updated_at"])
    answers["updated"] = record

    clock = Clock()
    doc_id = mem.add_document(AGENT, "Größe-Bericht.md", "# Größe\n\nIŞIK: 1,5 m; ışık: 2.5 m.\n",
                              folder="berichte", tags=["ışık", "Größe"],
                              metadata={"pages": 12, "ratio": 0.125, "big": 10**20})
    document = mem.get_document_by_id(AGENT, doc_id)
    clock.check("document created_at", document["created_at"])
    answers["document"] = document
    answers["documents"] = mem.list_documents(AGENT, folder="berichte")

    clock = Clock()
    cp_id = mem.create_checkpoint(AGENT, "Kontrollpunkt İ-1", description="Σοφία, 2,5 €", metadata={"n": 2.5})
    checkpoint = mem.get_checkpoint_by_id(AGENT, cp_id)
    clock.check("checkpoint created_at", checkpoint["created_at"])
    answers["checkpoint"] = checkpoint


def memory_history(mem, since):
    mem.add_memory(AGENT, "Nachtrag: 0,75 Liter Çay", keywords=["çay"], importance=0.625)
    sha = mem.commit_state(AGENT, "Erinnerungen: 6 Stück, 1,5 MB, İ ı")
    history = mem.get_history(AGENT, limit=5)
    for i, commit in enumerate(history):  # the checkpoint's commit and this one
        since.check(f"commit {i} timestamp", commit["timestamp"])
    answers["history"] = history
    answers["commit"] = sha
    answers["rollback"] = mem.rollback(AGENT, sha)
    answers["stats"] = mem.get_agent_stats(AGENT)
    answers["counts"] = [mem.count_memories(AGENT), mem.count_memories(AGENT, "semantic"),
                         mem.count_documents(AGENT)]
    answers["listed"] = mem.list_memories(AGENT, limit=3, offset=1)
    clock = Clock()
    exported = mem.export_memories(AGENT)
    clock.check("export exported_at", exported["exported_at"])
    answers["export"] = exported


def memory_time_windows(mem):
    """Time windows the retriever reads from a question, and what they keep.

    Which stored memories a window keeps depends on the hour: they carry the
    local times of the first part, and after a change of zone half-way (or
    past midnight) "today" may be another date than theirs. By the host's
    rule (naive local times, as its datetime gives them) such a memory is
    from another day, so what the engine keeps of them is held against that
    rule in this process (hurlen_reference: a record is kept when its local
    date lies from the window's first date to its last). What goes to the
    comparison with the reference run is only what no hour changes: which
    of the records dated on either side of the window's two edges it keeps,
    and a retrieval over the memories dated the host's today."""
    retriever = hurlen.Hurlen(vesker=mem.vesker, config=hurlen.RetrievalConfig())
    stored = mem.list_memories(AGENT, limit=10)
    stored_ids = {r["id"] for r in stored}
    old = {"id": "old", "created_at": "2001-01-01T00:00:00", "hybrid_score": 0.5, "persons": []}
    one_day = datetime.timedelta(days=1)
    for question, days in [("what happened today", 0), ("Ayşe last week in İstanbul", 7), ("recently", 7)]:
        clock = Clock()
        window = retriever._extract_time_filter(question)
        clock.check(f"time window of {question!r} ends now", window["end"])
        start = datetime.datetime.fromisoformat(window["end"]) - datetime.timedelta(days=days)
        check("times", f"time window of {question!r} starts {days} days before", window["start"],
              start.isoformat())
        first = datetime.datetime.fromisoformat(window["start"]).date()
        last = datetime.datetime.fromisoformat(window["end"]).date()
        edges = [{"id": name, "created_at": f"{day.isoformat()}T{at}", "persons": []} for name, day, at in [
            ("the day before", first - one_day, "23:59:59.999999"), ("the first day", first, "00:00:00"),
            ("the last day", last, "23:59:59.999999"), ("the day after", last + one_day, "00:00:00")]]
        records = stored + edges + [old]
        analysis = {"persons": [], "time_filter": window}
        kept = [r["id"] for r in retriever._apply_symbolic_filter(records, analysis)]
        check("times", f"what the time window of {question!r} keeps", kept,
              [r["id"] for r in hurlen_reference.symbolic(records, analysis)])
        answers[f"window {question}"] = [window["type"], [i for i in kept if i not in stored_ids]]

    # The engine's retrieval over the stored memories is the plain retriever's
    # (the same hybrid ranker, the window from the host's datetime.now()); the
    # reference run's answer is the one over the memories dated today. A date
    # that turns during the calls is met again on the next try.
    query = "what did Ayşe say today about İSTANBUL"
    for _ in range(3):
        readings = Readings()
        today = datetime.datetime.now().date()
        dated_today = [dict(r, created_at=f"{today.isoformat()}T12:00:00") for r in stored]
        got = retriever.retrieve(AGENT, query, stored, top_k=3)
        plain = hurlen_reference.retrieve(mem.vesker, retriever.config, AGENT, query, stored, top_k=3)
        answers["retrieve"] = retriever.retrieve(AGENT, query, dated_today, top_k=3)
        if readings.stop().span_dates() == {today}:
            break
    # repr: the memories' metadata holds a NaN, which equals nothing.
    check("times", "retrieve over the stored memories, by the host's date", repr([list(r.items()) for r in got]),
          repr([list(r.items()) for r in plain]))


def memory_agent_names(mem):
    """An agent whose name is not ASCII gets a folder of that name."""
    mem.add_memory(agent_name, "Ein Agent mit Umlaut")
    check("names", "a non-ASCII agent's folder",
          sorted(repr(n) for n in os.listdir(os.fsencode(mem.agents_path))),
          sorted(repr(os.fsencode(n)) for n in [AGENT, agent_name]))
    check("names", "the agents listed", sorted(mem.list_agents()), sorted(os.listdir(mem.agents_path)))


clock = Clock()
mem = attempt("LocalDravik", lambda: LocalDravik(mem_root, enable_vectors=True))
ids = attempt("memory, first part", lambda: memory_first_part(mem), []) if mem else []
switch_midway()
since_midway = Clock()
if mem and ids:
    attempt("memory records", lambda: memory_records(mem, ids))
    attempt("memory history", lambda: memory_history(mem, since_midway))
    attempt("memory time windows", lambda: memory_time_windows(mem))
if mem:
    attempt("memory agent names", lambda: memory_agent_names(mem))

# ---------------------------------------------------------------- code half


def code_file(path):
    """Each file in a root of its own, so what it answers does not depend on
    which other files a run's encoding let it make."""
    code = Tamsel(os.path.join(BASE, "einzeln-" + mem_name, str(list(FILES).index(path))))
    answers["code"][path] = {
        "index": code.index_file(AGENT, path),
        "search": code.search_codebase(AGENT, QUERIES[path], top_k=3, file_paths=[path]),
        "graph": code.dependency_graph(AGENT, [path]),
        "summary": code.summarize_context(AGENT, path),
        "usage": code.usage_analysis(AGENT, path),
    }
    with open(path, "a", encoding="utf-8") as f:
        f.write("\n\ndef nachtrag_ü():\n    return 0.25\n")
    answers["code"][path]["delta"] = code.delta_update(AGENT, path)


def code_index(code, path):
    indexed = code.index_file(AGENT, path)
    message = indexed.get("message", "")
    stored = message if message.startswith("File chunks stored. Count: ") else "File chunks stored. Count: <n>"
    check("names", f"index_file finds {path}", indexed, {"file_path": path, "message": stored})


def code_listings(code, held_files, since):
    listed = code.list_indexed_files(AGENT, limit=100)
    check("names", "the indexed files", sorted(item["file_path"] for item in listed["items"]), sorted(held_files))
    for entry in code.cache_stats(AGENT)["per_file"]:
        since.check(f"cache_stats last_accessed of {entry['file_path']}", entry["last_accessed"])
    gone = os.path.join("nicht-da", held_files[-1])
    check("names", "index_file of a missing non-ASCII file", code.index_file(AGENT, gone),
          {"status": "error", "message": f"File not found for auto-chunking: {gone}"})
    check("names", f"index_file of {unheld!r}, which the encoding cannot hold", code.index_file(AGENT, unheld),
          {"status": "error", "message": f"File not found for auto-chunking: {unheld}"})
    answers["remove"] = code.remove_index(AGENT, held_files[-1])
    answers["snapshot"] = code.create_snapshot(AGENT, "Stand: 1,5 Dateien")


def code_messages():
    """Messages that hold numbers, on an agent of its own whose files are the
    same in every run (its id ASCII: an agent's folder is named after it, and
    every run's encoding must hold that name)."""
    store = CodingContextStore(code_root)
    for path in ("a.py", "b.py"):
        store.store_file_chunks("aufraeumen", path, [])
    answers["cleanup"] = {str(days): outcome(lambda days=days: store.cleanup_stale_contexts("aufraeumen", days))
                          for days in (-2, -2.5, -100, 5, 5.9, 0)}


os.makedirs(project)
os.chdir(project)
held_files = [path for path in FILES if holds(path)]
for path in held_files:
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(FILES[path])
answers["code"] = {}
clock = Clock()
code = attempt("Tamsel", lambda: Tamsel(code_root))
if code:
    check("names", "the code root's folder", made_folders(),
          sorted([repr(os.fsencode(n)) for n in (mem_name, code_name, "projekt")]))
    for path in held_files:
        attempt(f"code half on {path}", lambda: code_file(path))
    # All of them in one root, as the host lists them.
    for path in held_files:
        attempt(f"indexing {path}", lambda: code_index(code, path))
    attempt("code listings", lambda: code_listings(code, held_files, clock))
    attempt("code messages", code_messages)
attempt("memory root files", lambda: json_files_are_the_hosts(mem_root, "memory root"))
attempt("code root files", lambda: json_files_are_the_hosts(code_root, "code root"))
attempt("per-file root files", lambda: json_files_are_the_hosts(os.path.join(BASE, "einzeln-" + mem_name), "per file"))

# ---------------------------------------------------------------- names the encoding cannot hold

os.chdir(BASE)
MAKERS = [("LocalDravik", lambda p: LocalDravik(p, enable_vectors=False)), ("CodingContextStore", CodingContextStore),
          ("Tamsel", Tamsel)]
for kind, make in MAKERS:
    path = os.path.join(BASE, "neu-" + unheld)
    check("names", f"{kind} at {unheld!r}", raised(lambda: make(path)), raised(lambda: os.fsencode(path)))

# ---------------------------------------------------------------- errors of the OS

blocker = os.path.join(BASE, "Sperre-" + mem_name)
with open(blocker, "w"):
    pass
for kind, make in MAKERS:
    for target, host_call in [(os.path.join(blocker, "unter"), os.makedirs),
                              (blocker, lambda p: os.makedirs(p, exist_ok=True))]:
        try:
            make(target)
            engine = None
        except OSError as error:
            engine = os_error(error)
            check("errors", f"{kind} at {target}: strerror", error.strerror, os.strerror(error.errno))
        except Exception as error:  # noqa: BLE001 - the wrong kind is a disagreement too
            engine = [type(error).__name__, str(error)]
        try:
            host_call(target)
            host = None
        except OSError as error:
            host = os_error(error)
        check("errors", f"{kind} at {target}", engine, host)
        answers[f"os error {kind} {os.path.basename(target) == 'unter'}"] = engine and engine[:2]

# ---------------------------------------------------------------- a leap second

# A zone with leap seconds (right/...) has second 60 at their moments; the
# host's datetime clamps it to 59. No public call takes a moment of the
# caller's choosing, so the time layer is asked directly.
for t in range(1483228800, 1483228860):  # the end of 2016 in every right/ zone
    if time.localtime(t).tm_sec == 60:
        for micros in (t * 10**6, t * 10**6 + 250000):
            stamp = attempt("leap second", lambda: _parity.iso_from_epoch_micros(micros))
            check("times", f"the leap second {micros}", stamp,
                  datetime.datetime.fromtimestamp(micros // 10**6).replace(microsecond=micros % 10**6).isoformat())
        break

SERVICE.stop()
write_result({
    "base": BASE,
    "names": {"memory root": mem_name, "code root": code_name, "agent": agent_name},
    "encoding": sys.getfilesystemencoding(),
    "answers": answers,
    "agree": agree,
})
