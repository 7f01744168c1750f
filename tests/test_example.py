"""The walk-through program (quarrin_mcp.nimbrel.example), run as a user runs
it: in a child interpreter, in a fresh working directory, against the built
modules. The real runs go through the memory facade with the embedding
endpoint at the tests' loopback service; the tables run it against a small
fixture facade put in place of LocalAPI, for the answers the real facade
never gives."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import quarrin_mcp
from host_clock import in_order

PACKAGE_ROOT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
# Where the program puts the memory package's folder on the search path.
MEMORY_PARENT = os.path.join(PACKAGE_ROOT, "quarrin_mcp")

# What the console script quarrin-example does.
RUN_MAIN = "import sys\nfrom quarrin_mcp.nimbrel.example import main\nsys.exit(main())\n"

DOCSTRING = ("\nNimbrel Local - Example Usage\n\n"
             "This script demonstrates the core features of the local AI context storage system.")


def run_child(code, cwd, path=()):
    """Runs `code` in a child interpreter in `cwd` with the built package (and
    the folders of `path`) importable; the embedding endpoint is the one the
    test's environment sets. Returns (stdout, stderr, exit code)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*map(str, path), PACKAGE_ROOT]),
               PYTHONDONTWRITEBYTECODE="1", PYTHONIOENCODING="utf-8")
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True, encoding="utf-8")
    return done.stdout, done.stderr, done.returncode


def last_error_line(stderr):
    lines = stderr.strip().splitlines()
    return lines[-1] if lines else ""


# The last lines of every complete run, from the export's last line on.
CLOSING = """\
   Saved to: ./.nimbrel_example/export.json

11. Ending session...
   Session ended, checkpoint created: True

============================================================
Demo Complete!
============================================================

Data stored in: {folder}

You can now:
  - Browse the JSON files to see stored data
  - Explore .nimbrel/ for version control objects
  - Run this script again to see persistence
"""

# ---- The real facade ------------------------------------------------------------

# The output of a run with the loopback service, as patterns: ids, commit ids
# and scores differ from run to run, and what the vector searches find is the
# storage's own; everything else is fixed. {name} is the
# sample first name, {memories} etc. the counts that grow with each run.
REAL_OUTPUT = r"""============================================================
Nimbrel Local - Example Usage
============================================================

1. Starting session...
   Session started: {hex8}\.\.\.

2. Adding memories...
   Added 3 memories
   Entry IDs: \['{hex8}', '{hex8}', '{hex8}'\]

3. Searching memories...
   Found {python_hits} results for 'Python':
{python_lines}
4. Testing auto-remember...
   'My birthday is March 15th\.\.\.' -> 1 facts extracted
   'I love coffee in the morning\.\.\.' -> 1 facts extracted
   'Just a random comment about th\.\.\.' -> 0 facts extracted

5. Browsing virtual file system...
   Root folders: \['context', 'documents', 'checkpoints', 'logs', 'agents'\]
   Context types: \['episodic', 'semantic', 'procedural', 'working'\]
   Semantic memories: {semantic} files

6. Getting agent statistics...
   Total memories: {stats_total}
   - Episodic: {episodic}
   - Semantic: {semantic}
   - Procedural: 0
   Documents: 0
   Checkpoints: {checkpoints}

7. Testing version control...
   Committed: {hex8}
   Second commit: {hex8}
   History \({commits} commits\):
{history_lines}
8. Testing Vector Search...

   8a. Hybrid Search \(semantic \+ keyword\):
       Query: 'user preferences programming'
       Found: \d+ results \(type: hybrid\)
(         - \[\d\.\d{{3}}\] .*\.\.\.
){{1,3}}
   8b. Semantic Search \(vector similarity\):
       Query: 'what does the user enjoy'
       Found: \d+ results \(type: semantic\)
(         - \[\d\.\d{{3}}\] .*\.\.\.
){{1,3}}
   8c. Vector Storage Stats:
       Vectors stored: {vectors}
       Dimension: 8
       Cache size: 8

   8d. Context-Aware Answer:
       Query: 'What does user loves to have in morning\?'
       Sources found: 0

9. Getting memory summary...
   Topics: \['preferences', 'dates', 'work', 'personal'\]
   Total memories: {all_memories}

10. Exporting memories...
   Exported {all_memories} memories
   Export version: 1\.0\.0
"""

PYTHON_HIT = r"      - {name} prefers Python over JavaScript for backend development\.\.\. \(score: 2\.70\)" "\n"


def real_output_pattern(run, folder, name):
    # Each run adds five memories before the statistics and six in all, and
    # two commits; the session's end adds a checkpoint after the statistics.
    history = "".join(r"      - {hex8}: Added favorite color" "\n" r"      - {hex8}: Initial memory load" "\n"
                      for _ in range(run))
    text = REAL_OUTPUT.format(
        hex8="[0-9a-f]{8}", python_hits=run, python_lines=PYTHON_HIT.format(name=name) * run,
        semantic=5 * run - 1, episodic=run, stats_total=6 * run - 1, checkpoints=run - 1,
        commits=2 * run, history_lines=history.format(hex8="[0-9a-f]{8}"),
        vectors=6 * run, all_memories=6 * run)
    return re.compile(text + re.escape(CLOSING.format(folder=folder)))


def test_two_runs_over_the_loopback_service_keep_and_export_the_data(tmp_path, embedding_service):
    work = tmp_path / "work"
    work.mkdir()
    exports = []
    for run in (1, 2):
        out, err, code = run_child(RUN_MAIN, work)
        assert code == 0, err
        assert real_output_pattern(run, str(work / ".nimbrel_example"), "Maren").fullmatch(out), out
        # No error report: the service answered every embedding request.
        assert "Traceback" not in err and "error" not in err.lower()
        text = (work / ".nimbrel_example" / "export.json").read_text(encoding="ascii")
        exports.append(json.loads(text))
        # Written as json.dump(..., indent=2) writes it, keys in the map's order.
        assert text == json.dumps(exports[-1], indent=2)
        assert list(exports[-1]) == ["version", "agent_id", "exported_at", "memories", "documents",
                                     "checkpoints"]
        assert not [n for n in os.listdir(work / ".nimbrel_example") if n.startswith(".export")]
    # The second run sees the first run's memories and rewrites the export.
    assert len(exports[0]["memories"]) == 6 and len(exports[1]["memories"]) == 12
    assert exports[1]["memories"][:6] == exports[0]["memories"]
    assert in_order(exports[0]["exported_at"], exports[1]["exported_at"])
    assert exports[1]["exported_at"] != exports[0]["exported_at"]


def test_runs_to_its_end_without_an_embedding_service(tmp_path):
    # The tests' default endpoint is a closed loopback port: every embedding
    # fails, the failures go to the error stream and the walk goes on.
    out, err, code = run_child(RUN_MAIN, tmp_path)
    assert code == 0, err
    assert out.endswith("  - Run this script again to see persistence\n")
    assert "[Embedding] API URL error" in err and "Traceback" not in err
    assert (tmp_path / ".nimbrel_example" / "export.json").is_file()


# ---- Loading the module ------------------------------------------------------------

# Prints what loading did, as JSON, after loading in the given order.
LOAD_REPORT = """\
import io, json, os, sys
before = list(sys.path)
captured = io.StringIO()
sys.stdout, real_stdout = captured, sys.stdout
{first}
from quarrin_mcp.nimbrel import example
import quarrin_mcp.nimbrel.example
sys.stdout = real_stdout
import nimbrel, nimbrel.api, quarrin_mcp.nimbrel.api, quarrin_mcp.nimbrel.dravik
twice = [name for name in sys.modules if name.partition(".")[0] == "nimbrel"
         and sys.modules[name] is not sys.modules.get("quarrin_mcp." + name)]
print(json.dumps({{
    "printed": captured.getvalue(),
    "path_added": sys.path[:len(sys.path) - len(before)],
    "path_kept": sys.path[len(sys.path) - len(before):] == before,
    "files": os.listdir("."),
    "doc": example.__doc__,
    "main_doc": bool(example.main.__doc__),
    "facade": example.LocalAPI is quarrin_mcp.nimbrel.api.LocalAPI,
    "bare_facade": nimbrel.api.LocalAPI is quarrin_mcp.nimbrel.api.LocalAPI,
    "bare_storage": nimbrel.LocalDravik is quarrin_mcp.nimbrel.dravik.LocalDravik,
    "loaded_twice": twice,
}}))
"""


@pytest.mark.parametrize("first", [
    "",
    "import quarrin_mcp.nimbrel.api, quarrin_mcp.nimbrel.dravik",
    "import quarrin_mcp.nimbrel.zindle",
], ids=["example first", "facade first", "interface first"])
def test_loading_runs_no_step_and_puts_the_package_folder_first_once(tmp_path, first):
    out, err, code = run_child(LOAD_REPORT.format(first=first), tmp_path)
    assert code == 0, err
    report = json.loads(out)
    assert report == {
        "printed": "", "path_added": [MEMORY_PARENT], "path_kept": True, "files": [],
        "doc": DOCSTRING, "main_doc": True, "facade": True, "bare_facade": True, "bare_storage": True,
        "loaded_twice": [],
    }
    assert err == ""


@pytest.mark.parametrize("blocker, error", [
    ("None", "ModuleNotFoundError: import of nimbrel.api halted; None in sys.modules"),
    ("types.ModuleType('nimbrel.api')",
     "ImportError: cannot import name 'LocalAPI' from 'nimbrel.api' (unknown location)"),
])
def test_a_facade_that_cannot_be_imported_fails_the_load_before_any_output(tmp_path, blocker, error):
    code = f"import sys, types\nsys.modules['nimbrel.api'] = {blocker}\n{RUN_MAIN}"
    out, err, status = run_child(code, tmp_path)
    assert (out, last_error_line(err), status) == ("", error, 1)
    assert os.listdir(tmp_path) == []


# ---- A fixture facade ----------------------------------------------------------------

# The facade the fixture runs use: each operation answers from ANSWERS (the
# Python source of each answer is given by the test), records its call, and
# raises a Raise answer. Seq(...) answers its items one call after another.
FAKE_API = '''\
import json

CALLS = []


class Seq:
    def __init__(self, *answers):
        self.answers = list(answers)


def Raise(message):
    return RuntimeError(message)


ANSWERS = {answers}


def answer(name, *args, **kwargs):
    CALLS.append([name, list(args), kwargs])
    value = ANSWERS[name]
    if isinstance(value, Seq):
        value = value.answers.pop(0) if len(value.answers) > 1 else value.answers[0]
    if isinstance(value, BaseException):
        raise value
    return value


class FakeAPI:
    def __init__(self, data_dir):
        answer("LocalAPI", data_dir)

    def __getattr__(self, name):
        return lambda *args, **kwargs: answer(name, *args, **kwargs)


def dump_calls(path):
    with open(path, "w") as f:
        json.dump(CALLS, f)
'''

RUN_WITH_FAKE = """\
import os, sys
import fake_api
from quarrin_mcp.nimbrel import example
example.LocalAPI = fake_api.FakeAPI
os.makedirs(".nimbrel_example", exist_ok=True)
try:
    example.main()
finally:
    fake_api.dump_calls("../calls.json")
"""

# Every answer as Python source.
ANSWERS = {
    "LocalAPI": "None",
    "session_start": "{'status': 'OK', 'session_id': 'sess-0123456789'}",
    "add_memory": "{'count': 3, 'entry_ids': ['aaaaaaaa-1111', 'bbbbbbbb-2222', 'cccccccc-3333']}",
    "search_memory": "{'count': 2, 'results': ["
                     "{'lossless_restatement': 'Maren prefers Python', 'content': 'raw', 'score': 0.875}, "
                     "{'lossless_restatement': '', 'content': 'Python, the raw content', 'score': 1}]}",
    "auto_remember": "Seq({'extracted_facts': 1}, {'extracted_facts': 2}, {'extracted_facts': 0})",
    "list_dir": "Seq({'nodes': [{'name': 'context'}, {'name': 'logs'}]}, "
                "{'nodes': [{'name': 'episodic'}, {'name': 'semantic'}]}, "
                "{'nodes': [{'name': 'a.json'}, {'name': 'b.json'}, {'name': 'c.json'}]})",
    "get_agent_stats": "{'agent_id': 'demo-agent', 'memories': {'total': 4, 'episodic': 1, "
                       "'semantic': 3, 'procedural': 0, 'working': 0}, 'documents': 0, 'checkpoints': 2}",
    "commit": "Seq('0123456789abcdef', 'fedcba9876543210')",
    "history": "[{'sha': 'fedcba9876543210', 'message': 'Added favorite color'}, "
               "{'sha': '0123456789abcdef', 'message': 'Initial memory load'}]",
    "enable_vectors": "None",
    "hybrid_search": "{'count': 1, 'results': [{'lossless_restatement': 'User prefers Python', "
                     "'hybrid_score': 0.4567, 'score': 0.1}], 'search_type': 'hybrid'}",
    "semantic_search": "{'count': 1, 'results': [{'content': 'User loves coffee', 'semantic_score': 0.25}], "
                       "'search_type': 'semantic'}",
    "get_vector_stats": "{'agent_id': 'demo-agent', 'vector_count': 4, 'dimension': 8, 'cache_size': 5}",
    "get_context_answer": "{'source_count': 1, 'sources': [{'content': 'User loves coffee in the morning'}]}",
    "memory_summary": "{'topics': ['personal', 'work'], 'total_memories': 4}",
    "export_memories": "{'version': '1.0.0', 'agent_id': 'demo-agent', "
                       "'memories': [{'id': 'm1', 'content': 'caf\\u00e9 \\u2615 \\U0001d11e', 'score': 0.5}]}",
    "session_end": "{'status': 'OK', 'checkpoint_created': True}",
}

FAKE_OUTPUT = """\
============================================================
Nimbrel Local - Example Usage
============================================================

1. Starting session...
   Session started: sess-012...

2. Adding memories...
   Added 3 memories
   Entry IDs: ['aaaaaaaa', 'bbbbbbbb', 'cccccccc']

3. Searching memories...
   Found 2 results for 'Python':
      - Maren prefers Python... (score: 0.88)
      - Python, the raw content... (score: 1.00)

4. Testing auto-remember...
   'My birthday is March 15th...' -> 1 facts extracted
   'I love coffee in the morning...' -> 2 facts extracted
   'Just a random comment about th...' -> 0 facts extracted

5. Browsing virtual file system...
   Root folders: ['context', 'logs']
   Context types: ['episodic', 'semantic']
   Semantic memories: 3 files

6. Getting agent statistics...
   Total memories: 4
   - Episodic: 1
   - Semantic: 3
   - Procedural: 0
   Documents: 0
   Checkpoints: 2

7. Testing version control...
   Committed: 01234567
   Second commit: fedcba98
   History (2 commits):
      - fedcba98: Added favorite color
      - 01234567: Initial memory load

8. Testing Vector Search...

   8a. Hybrid Search (semantic + keyword):
       Query: 'user preferences programming'
       Found: 1 results (type: hybrid)
         - [0.457] User prefers Python...

   8b. Semantic Search (vector similarity):
       Query: 'what does the user enjoy'
       Found: 1 results (type: semantic)
         - [0.250] User loves coffee...

   8c. Vector Storage Stats:
       Vectors stored: 4
       Dimension: 8
       Cache size: 5

   8d. Context-Aware Answer:
       Query: 'What does user loves to have in morning?'
       Sources found: 1
         - User loves coffee in the morning...

9. Getting memory summary...
   Topics: ['personal', 'work']
   Total memories: 4

10. Exporting memories...
   Exported 1 memories
   Export version: 1.0.0
""" + CLOSING


def write_fake(tmp_path, **overrides):
    """Writes the fixture facade with some answers replaced into `tmp_path`;
    returns the work folder to run in, beside it."""
    answers = dict(ANSWERS, **overrides)
    source = "{\n" + "".join(f"    {name!r}: {value},\n" for name, value in answers.items()) + "}"
    (tmp_path / "fake_api.py").write_text(FAKE_API.format(answers=source), encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir(exist_ok=True)
    return work


def run_fake(tmp_path, prelude="", **overrides):
    """Runs main() over the fixture facade with some answers replaced, after
    the code `prelude`. Returns (stdout, stderr, exit code, the calls made,
    the work folder)."""
    work = write_fake(tmp_path, **overrides)
    out, err, code = run_child(prelude + RUN_WITH_FAKE, work, path=[tmp_path])
    calls = json.loads((tmp_path / "calls.json").read_text()) if (tmp_path / "calls.json").exists() else None
    return out, err, code, calls, work


def fake_output(work):
    return FAKE_OUTPUT.format(folder=work / ".nimbrel_example")


def test_fixture_run_prints_every_line_and_calls_every_operation_as_specified(tmp_path):
    out, err, code, calls, work = run_fake(tmp_path)
    assert (code, err) == (0, "")
    assert out == fake_output(work)
    name_memory = calls[2][1][1][0]
    first_name = name_memory["keywords"][1]
    colour = {"lossless_restatement": "User's favorite color is blue",
              "keywords": ["favorite", "color", "blue"], "topic": "preferences"}
    assert calls == [
        ["LocalAPI", ["./.nimbrel_example"], {}],
        ["session_start", ["demo-agent"], {}],
        ["add_memory", ["demo-agent", [
            {"lossless_restatement": f"User's name is {first_name}",
             "keywords": ["name", first_name, "identity"], "persons": [first_name], "topic": "personal"},
            {"lossless_restatement": f"{first_name} prefers Python over JavaScript for backend development",
             "keywords": ["Python", "JavaScript", "backend", "preference"], "topic": "preferences"},
            {"lossless_restatement": f"{first_name} is building an AI context storage system called nimbrel",
             "keywords": ["project", "nimbrel", "AI", "context", "storage"], "topic": "work"},
        ]], {}],
        ["search_memory", ["demo-agent", "Python"], {}],
        ["auto_remember", ["demo-agent", "My birthday is March 15th"], {}],
        ["auto_remember", ["demo-agent", "I love coffee in the morning"], {}],
        ["auto_remember", ["demo-agent", "Just a random comment about the weather"], {}],
        ["list_dir", ["demo-agent", ""], {}],
        ["list_dir", ["demo-agent", "context"], {}],
        ["list_dir", ["demo-agent", "context/semantic"], {}],
        ["get_agent_stats", ["demo-agent"], {}],
        ["commit", ["demo-agent", "Initial memory load"], {}],
        ["add_memory", ["demo-agent", [colour]], {}],
        ["commit", ["demo-agent", "Added favorite color"], {}],
        ["history", ["demo-agent"], {"limit": 5}],
        ["enable_vectors", [True], {}],
        ["hybrid_search", ["demo-agent", "user preferences programming"], {}],
        ["semantic_search", ["demo-agent", "what does the user enjoy"], {}],
        ["get_vector_stats", ["demo-agent"], {}],
        ["get_context_answer", ["demo-agent", "What does user loves to have in morning?"], {}],
        ["memory_summary", ["demo-agent"], {}],
        ["export_memories", ["demo-agent"], {}],
        ["session_end", ["demo-agent"], {
            "conversation_summary": "Demo session showing all Nimbrel features",
            "key_points": [f"User's name is {first_name}", "Prefers Python for backend",
                           "Building nimbrel project"]}],
    ]
    # The sample user is one made-up first name, the same in all six places.
    assert re.fullmatch(r"[A-Z][a-z]+", first_name)
    # The export as json.dump(..., indent=2) writes it: non-ASCII escaped.
    exported = (work / ".nimbrel_example" / "export.json").read_bytes()
    assert exported == json.dumps(
        {"version": "1.0.0", "agent_id": "demo-agent",
         "memories": [{"id": "m1", "content": "caf\u00e9 \u2615 \U0001d11e", "score": 0.5}]},
        indent=2).encode("ascii")
    assert b'"caf\\u00e9 \\u2615 \\ud834\\udd1e"' in exported


def test_each_printed_text_is_one_write_to_the_current_stdout(tmp_path):
    recorder = (
        "class Recorder:\n"
        "    def __init__(self):\n        self.writes = []\n"
        "    def write(self, text):\n        self.writes.append(text)\n"
        "    def flush(self):\n        pass\n"
        "recorder = sys.stdout = Recorder()\n"
        "import atexit, json\n"
        "atexit.register(lambda: sys.__stdout__.write(json.dumps(recorder.writes)))\n")
    code = RUN_WITH_FAKE.replace("import fake_api\n", "import fake_api\n" + recorder)
    work = write_fake(tmp_path)
    out, err, status = run_child(code, work, path=[tmp_path])
    assert (status, err) == (0, "")
    # A blank line is the leading line break of the text after it.
    texts = re.findall(r"\n?[^\n]*\n", fake_output(work))
    assert json.loads(out) == texts


# Answers replaced, and the lines of the fixture run that change: old line ->
# new line (None: the line is gone).
LINE_CASES = {
    # cuts count code points and are always followed by "..."
    "short session id": (
        {"session_start": "{'session_id': 'abc'}"},
        {"   Session started: sess-012...": "   Session started: abc..."}),
    "non-ASCII session id": (
        {"session_start": "{'session_id': '\\u00e9' * 7 + '\\U0001d11e' * 3}"},
        {"   Session started: sess-012...": "   Session started: \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\U0001d11e..."}),
    "entry ids, short, long, quoted": (
        {"add_memory": "{'count': 3, 'entry_ids': ['ab', \"it's-a-long-id\", '\\u00fc' * 9]}"},
        {"   Entry IDs: ['aaaaaaaa', 'bbbbbbbb', 'cccccccc']":
         "   Entry IDs: ['ab', \"it's-a-l\", '\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc']"}),
    "no entry ids": (
        {"add_memory": "{'count': 0, 'entry_ids': []}"},
        {"   Added 3 memories": "   Added 0 memories", "   Entry IDs: ['aaaaaaaa', 'bbbbbbbb', 'cccccccc']":
         "   Entry IDs: []"}),
    "keyword hits cut at 60, at most three shown": (
        {"search_memory": "{'count': 7, 'results': [{'lossless_restatement': 'x' * 59 + '\\u00e9\\u00e9', "
                          "'score': 0.5}] * 4}"},
        {"   Found 2 results for 'Python':": "\n".join(
            ["   Found 7 results for 'Python':"] + ["      - " + "x" * 59 + "\u00e9... (score: 0.50)"] * 3),
         "      - Maren prefers Python... (score: 0.88)": None,
         "      - Python, the raw content... (score: 1.00)": None}),
    "no keyword hits": (
        {"search_memory": "{'count': 0, 'results': []}"},
        {"   Found 2 results for 'Python':": "   Found 0 results for 'Python':",
         "      - Maren prefers Python... (score: 0.88)": None,
         "      - Python, the raw content... (score: 1.00)": None}),
    "short commit id and history entry": (
        {"commit": "Seq('abc', 'fedcba9876543210')",
         "history": "[{'sha': 'abc', 'message': ['not', 'text']}]"},
        {"   Committed: 01234567": "   Committed: abc", "   History (2 commits):": "   History (1 commits):",
         "      - fedcba98: Added favorite color": "      - abc: ['not', 'text']",
         "      - 01234567: Initial memory load": None}),
    "vector results cut at 50 and at most three": (
        {"hybrid_search": "{'count': 9, 'results': [{'lossless_restatement': '\\U0001d11e' * 51, "
                          "'hybrid_score': 1}] * 5}"},
        {"       Found: 1 results (type: hybrid)": "       Found: 9 results (type: fallback)",
         "         - [0.457] User prefers Python...": "\n".join(["         - [1.000] " + "\U0001d11e" * 50 + "..."] * 3)}),
    "context sources cut at 50": (
        {"get_context_answer": "{'source_count': 5, 'sources': [{'content': 'y' * 80}, {'content': ''}]}"},
        {"       Sources found: 1": "       Sources found: 5",
         "         - User loves coffee in the morning...": "         - " + "y" * 50 + "...\n         - ..."}),
    # keys read with their replacements
    "search type absent": (
        {"hybrid_search": "{'count': 1, 'results': [{'lossless_restatement': 'User prefers Python', "
                          "'hybrid_score': 0.4567}]}"},
        {"       Found: 1 results (type: hybrid)": "       Found: 1 results (type: fallback)"}),
    "vector result without any key": (
        {"hybrid_search": "{'count': 1, 'results': [{}], 'search_type': 'keyword'}"},
        {"       Found: 1 results (type: hybrid)": "       Found: 1 results (type: keyword)",
         "         - [0.457] User prefers Python...": "         - [0.000] ..."}),
    "zero or null own score takes the keyword score": (
        {"hybrid_search": "{'count': 2, 'results': [{'hybrid_score': 0, 'score': 0.5, 'content': 'c'}, "
                          "{'hybrid_score': None, 'lossless_restatement': '', 'content': 'd'}]}",
         "semantic_search": "{'count': 1, 'results': [{'semantic_score': 0.0, 'score': 2, "
                            "'lossless_restatement': None, 'content': 'e'}]}"},
        {"       Found: 1 results (type: hybrid)": "       Found: 2 results (type: fallback)",
         "         - [0.457] User prefers Python...": "         - [0.500] c...\n         - [0.000] d...",
         "       Found: 1 results (type: semantic)": "       Found: 1 results (type: fallback)",
         "         - [0.250] User loves coffee...": "         - [2.000] e..."}),
    "vector statistics holding only an error": (
        {"get_vector_stats": "{'error': 'Vectors not enabled'}"},
        {"       Vectors stored: 4": "       Vectors stored: 0", "       Dimension: 8": "       Dimension: N/A",
         "       Cache size: 5": "       Cache size: 0"}),
    "export without memories or version": (
        {"export_memories": "{'agent_id': 'demo-agent'}"},
        {"   Exported 1 memories": "   Exported 0 memories",
         "   Export version: 1.0.0": "   Export version: unknown"}),
    # values in text form are the host's str() of what the facade answered
    "values in text form": (
        {"auto_remember": "Seq({'extracted_facts': [1, 'two']}, {'extracted_facts': None}, "
                          "{'extracted_facts': 2.50})",
         "memory_summary": "{'topics': {'work': 2, \"user's\": 1}, 'total_memories': 4.0}",
         "session_end": "{'checkpoint_created': False}"},
        {"   'My birthday is March 15th...' -> 1 facts extracted":
         "   'My birthday is March 15th...' -> [1, 'two'] facts extracted",
         "   'I love coffee in the morning...' -> 2 facts extracted":
         "   'I love coffee in the morning...' -> None facts extracted",
         "   'Just a random comment about th...' -> 0 facts extracted":
         "   'Just a random comment about th...' -> 2.5 facts extracted",
         "   Topics: ['personal', 'work']": "   Topics: {'work': 2, \"user's\": 1}",
         "   Total memories: 4\n\n10. Exporting memories...": "   Total memories: 4.0\n\n10. Exporting memories...",
         "   Session ended, checkpoint created: True": "   Session ended, checkpoint created: False"}),
    # a false commit answer is no error: its line is left out
    "both commits answer null or false": (
        {"commit": "Seq(None, False)"},
        {"   Committed: 01234567": None, "   Second commit: fedcba98": None}),
    "first commit answers empty text": (
        {"commit": "Seq('', 'fedcba9876543210')"},
        {"   Committed: 01234567": None}),
    "empty history": (
        {"history": "[]"},
        {"   History (2 commits):": "   History (0 commits):",
         "      - fedcba98: Added favorite color": None, "      - 01234567: Initial memory load": None}),
}


FOUND_ONE = {"   Found 2 results for 'Python':": "   Found 1 results for 'Python':"}


def apply_changes(text, changes):
    for old, new in changes.items():
        assert text.count(old + "\n") == 1, old
        text = text.replace(old + "\n", "" if new is None else new + "\n")
    return text


@pytest.mark.parametrize("overrides, changes", LINE_CASES.values(), ids=LINE_CASES.keys())
def test_lines_for_unusual_answers(tmp_path, overrides, changes):
    out, err, code, _, work = run_fake(tmp_path, **overrides)
    assert (code, err) == (0, "")
    assert out == apply_changes(fake_output(work), changes)


FIXED_CASES = [0.125, 0.375, 2.675, 0.0005, 0.9995, -0.001, -0.0, 1e22, 1.5e300, 7, True, 10**30,
               "float('inf')", "float('-inf')", "float('nan')"]


@pytest.mark.parametrize("score", FIXED_CASES, ids=str)
def test_scores_are_written_fixed_point_as_the_host_formats_them(tmp_path, score):
    source = score if isinstance(score, str) else repr(score)
    value = eval(source)
    out, err, code, _, _ = run_fake(
        tmp_path,
        search_memory=f"{{'count': 1, 'results': [{{'lossless_restatement': 'a', 'score': {source}}}]}}",
        semantic_search=f"{{'count': 1, 'results': [{{'content': 'b', 'semantic_score': {source}}}]}}")
    assert code == 0, err
    assert f"      - a... (score: {value:.2f})\n" in out
    # A zero score falls back to the result's "score", absent here: 0.
    shown = f"{value:.3f}" if value else "0.000"
    assert f"         - [{shown}] b...\n" in out


# Answers that end the walk: the lines of the fixture run that change before
# the error (as in LINE_CASES), the text the output ends with, and the last
# line of the error report. Everything before stays on the output.
ERROR_CASES = {
    "facade constructor fails": (
        {"LocalAPI": "Raise('no storage')"}, {},
        "Nimbrel Local - Example Usage\n" + "=" * 60, "RuntimeError: no storage"),
    "operation raises": (
        {"search_memory": "Raise('index broken')"}, {}, "3. Searching memories...", "RuntimeError: index broken"),
    "session id missing": (
        {"session_start": "{'status': 'OK'}"}, {}, "1. Starting session...", "KeyError: 'session_id'"),
    "session id not text": (
        {"session_start": "{'session_id': 12345678901}"}, {},
        "1. Starting session...", "TypeError: session_id must be str, not int"),
    "keyword hit without score": (
        {"search_memory": "{'count': 1, 'results': [{'lossless_restatement': 'a'}]}"}, FOUND_ONE,
        "   Found 1 results for 'Python':", "KeyError: 'score'"),
    "keyword hit with empty text and no content": (
        {"search_memory": "{'count': 1, 'results': [{'lossless_restatement': '', 'score': 1}]}"}, FOUND_ONE,
        "   Found 1 results for 'Python':", "KeyError: 'content'"),
    "score that is not a number": (
        {"search_memory": "{'count': 1, 'results': [{'lossless_restatement': 'a', 'score': 'high'}]}"}, FOUND_ONE,
        "   Found 1 results for 'Python':", "ValueError: Unknown format code 'f' for object of type 'str'"),
    "score past the float range": (
        {"search_memory": "{'count': 1, 'results': [{'lossless_restatement': 'a', 'score': 10**400}]}"}, FOUND_ONE,
        "   Found 1 results for 'Python':", "OverflowError: int too large to convert to float"),
    "history entry without message": (
        {"history": "[{'sha': 'abcdef012345'}]"}, {"   History (2 commits):": "   History (1 commits):"},
        "   History (1 commits):", "KeyError: 'message'"),
    "vector result whose content is null": (
        {"hybrid_search": "{'count': 1, 'results': [{'content': None}]}"},
        {"       Found: 1 results (type: hybrid)": "       Found: 1 results (type: fallback)"},
        "       Found: 1 results (type: fallback)", "TypeError: content must be str, not NoneType"),
    "export answer that is not JSON": (
        {"export_memories": "{'version': '1.0.0', 'memories': [], 'tags': {'a', 'b'}}"},
        {"   Exported 1 memories": "   Exported 0 memories"},
        "   Export version: 1.0.0", "TypeError: Object of type set is not JSON serializable"),
    "session end fails after the export": (
        {"session_end": "Raise('checkpoint refused')"}, {},
        "11. Ending session...", "RuntimeError: checkpoint refused"),
}


@pytest.mark.parametrize("overrides, changes, last_text, error", ERROR_CASES.values(), ids=ERROR_CASES.keys())
def test_an_error_ends_the_walk_and_keeps_the_lines_before(tmp_path, overrides, changes, last_text, error):
    out, err, code, _, work = run_fake(tmp_path, **overrides)
    assert (code, last_error_line(err)) == (1, error)
    assert "Traceback (most recent call last)" in err
    expected = apply_changes(fake_output(work), changes)
    assert out == expected[:expected.index(last_text + "\n") + len(last_text) + 1]


# Past this size the child's writes fail (EFBIG), as on a full disk.
FILE_SIZE_LIMIT = """\
import resource, signal
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
"""
BIG_EXPORT = "{'version': '1.0.0', 'memories': [{'id': str(i), 'content': 'x' * 100} for i in range(2000)]}"


@pytest.mark.parametrize("export, prelude, error", [
    # A map that cannot be written as JSON: the host's writer fails part way.
    ("{'version': '1.0.0', 'memories': [{'id': str(i), 'content': 'x' * 100} for i in range(500)] "
     "+ [{'id': 'last', 'tags': {'a'}}]}", "", "TypeError: Object of type set is not JSON serializable"),
    ("(lambda m: (m['memories'].append(m), m)[1])({'version': '1.0.0', 'memories': []})", "",
     "ValueError: Circular reference detected"),
    # The disk refuses the write part way through the file.
    (BIG_EXPORT, FILE_SIZE_LIMIT, "OSError: [Errno 27] File too large: './.nimbrel_example/export.json'"),
], ids=["not JSON", "circular", "write fails"])
def test_a_failed_export_leaves_the_previous_export_whole(tmp_path, export, prelude, error):
    work = tmp_path / "work"
    (work / ".nimbrel_example").mkdir(parents=True)
    previous = json.dumps({"version": "1.0.0", "memories": [{"id": "kept"}]}, indent=2)
    (work / ".nimbrel_example" / "export.json").write_text(previous)
    out, err, code, _, _ = run_fake(tmp_path, prelude, export_memories=export)
    assert (code, last_error_line(err)) == (1, error)
    assert out.endswith("   Export version: 1.0.0\n")
    assert (work / ".nimbrel_example" / "export.json").read_text() == previous
    # No temporary file is left behind either.
    assert os.listdir(work / ".nimbrel_example") == ["export.json"]


def test_export_into_a_missing_data_folder_ends_the_run_after_the_version_line(tmp_path):
    work = write_fake(tmp_path)
    # This fixture facade keeps nothing on disk, so the data folder is missing.
    code = RUN_WITH_FAKE.replace('os.makedirs(".nimbrel_example", exist_ok=True)\n', "")
    out, err, status = run_child(code, work, path=[tmp_path])
    assert status == 1 and out.endswith("   Export version: 1.0.0\n")
    assert last_error_line(err) == (
        "FileNotFoundError: [Errno 2] No such file or directory: './.nimbrel_example/export.json'")
    assert os.listdir(work) == []
