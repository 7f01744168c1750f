"""The vector-storage self-check, run as a user runs it: `main()` in a child
interpreter against the built modules, in a temporary working directory, with
the embedding endpoint at the tests' loopback service and an answer on stdin.

The real store's runs are compared with the same steps written as a plain
script; a small fixture store, put in place of the module's `LocalDravik`,
reaches the guards and the lines that the real store never produces."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import quarrin_mcp
from host_messages import rmtree_link_refusal

PACKAGE_ROOT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
# The folder that holds the memory package, which the program puts on the path.
MEMORY_PARENT = os.path.join(PACKAGE_ROOT, "quarrin_mcp")
FOLDER = ".nimbrel_test_data"
RULE = "=" * 60
PROMPT = "Clean up test data? (y/n): "
ENDING = "\n[Note: Test data is in .nimbrel_test_data/]\n" + PROMPT
CLEANED = "\n\u2713 Test data cleaned up\n"
HINT = "    (Hybrid search may need the optional array-math library and a reachable embedding API)"
EOF_LINE = "EOFError: EOF when reading a line"

RUN = "from quarrin_mcp.nimbrel import trimbel\ntrimbel.main()\n"

# The program's steps as a plain script, for the real store's runs.
REFERENCE = f"""\
import os, shutil, sys, traceback
sys.path.insert(0, {MEMORY_PARENT!r})
from nimbrel import LocalDravik

TEST_AGENT_ID = "test-vector-agent"
SAMPLES = [
    ("User's name is Talvi", "The user introduced themselves as Talvi",
     ["name", "Talvi", "introduction"], "personal information"),
    ("User likes Python programming", "Talvi expressed that she enjoys programming in Python",
     ["Python", "programming", "preferences"], "technical preferences"),
    ("User's favorite color is blue", "Talvi mentioned that her favorite color is blue",
     ["color", "blue", "favorite", "preferences"], "personal preferences"),
    ("User works at Orvanto", "Talvi works as a software engineer at Orvanto company",
     ["work", "Orvanto", "software engineer", "job"], "employment"),
    ("User prefers dark mode", "Talvi prefers using dark mode theme in applications",
     ["dark mode", "theme", "preferences", "UI"], "UI preferences"),
]

def banner(title):
    print(); print("=" * 60); print(title); print("=" * 60)

def test_dravik_with_vectors():
    banner("Test 1: Memory Store with Vector Search")
    store = LocalDravik(root_path="./.nimbrel_test_data", enable_vectors=True)
    print("\u2713 Memory store created")
    print(f"  Root path: {{store.root_path}}")
    print(f"  Vectors enabled: {{store.enable_vectors}}")
    print(f"\\n  Adding {{len(SAMPLES)}} test memories...")
    for content, restatement, keywords, topic in SAMPLES:
        entry_id = store.add_memory(agent_id=TEST_AGENT_ID, content=content,
                                    lossless_restatement=restatement, keywords=keywords, topic=topic)
        print(f"  \u2713 Added: {{entry_id[:8]}}... - {{topic}}")
    return store

def test_keyword_search(store):
    banner("Test 2: Keyword Search")
    for query in ["Python programming", "What is Talvi's favorite color?", "dark mode preferences",
                  "Where does Talvi work?"]:
        print(f"\\n  Query: '{{query}}'")
        results = store.search_memory(TEST_AGENT_ID, query, top_k=3)
        if not results:
            print("    No results found")
        for i, hit in enumerate(results, 1):
            content = hit.get("lossless_restatement", "")[:50]
            print(f"    {{i}}. [{{hit.get('score', 0):.3f}}] {{content}}...")

def test_hybrid_search(store):
    banner("Test 3: Hybrid Search (Semantic + Keyword)")
    for query in ["user's programming language preference", "personal details about the user",
                  "what theme does the user like", "employment information"]:
        print(f"\\n  Query: '{{query}}'")
        try:
            results = store.hybrid_search_memory(TEST_AGENT_ID, query, top_k=3)
            if not results:
                print("    No results found")
            for i, hit in enumerate(results, 1):
                content = hit.get("lossless_restatement", "")[:50]
                h, s, k = (hit.get(key, 0) for key in ("hybrid_score", "semantic_score", "keyword_score"))
                if h:
                    print(f"    {{i}}. [H:{{h:.3f}} S:{{s:.3f}} K:{{k:.3f}}] {{content}}...")
                else:
                    print(f"    {{i}}. [score:{{hit.get('score', 0):.3f}}] {{content}}... (keyword fallback)")
        except Exception as e:
            print(f"    Error: {{e}}")
            print({HINT!r})

def test_vector_stats(store):
    banner("Test 4: Vector Statistics")
    try:
        print(f"  Vector stats: {{store.get_vector_stats(TEST_AGENT_ID)}}")
    except Exception as e:
        print(f"  Error getting stats: {{e}}")

def main():
    banner("  Nimbrel Local - Vector Storage Engine Tests")
    try:
        store = test_dravik_with_vectors()
        test_keyword_search(store)
        test_hybrid_search(store)
        test_vector_stats(store)
        banner("  All tests completed!")
    except Exception as e:
        print(f"\\n\u2717 Test failed with error: {{e}}")
        traceback.print_exc()
    finally:
        print("\\n[Note: Test data is in .nimbrel_test_data/]")
        sys.stdout.write("Clean up test data? (y/n): ")
        if input().strip().lower() == "y" and os.path.exists("./.nimbrel_test_data"):
            shutil.rmtree("./.nimbrel_test_data")
            print("\\n\u2713 Test data cleaned up")

main()
"""


def run(code, cwd, stdin=""):
    """Runs `code` in a child interpreter in `cwd` (made when missing) with the
    built package importable and `stdin` as its input."""
    cwd.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, PYTHONDONTWRITEBYTECODE="1", PYTHONIOENCODING="utf-8")
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, input=stdin, capture_output=True,
                          text=True, encoding="utf-8")


def last_error_line(done):
    lines = done.stderr.strip().splitlines()
    return lines[-1] if lines else ""


def store_lines(stderr):
    """The store's and the embedding client's own lines on the error stream,
    with the time libcurl says a failed connection took masked: two runs
    on a loaded machine can differ by a millisecond there."""
    return [re.sub(r" after [0-9]+ ms: ", " after <n> ms: ", line)
            for line in stderr.splitlines() if line.startswith("[")]


def normalised(stdout, cwd):
    """The output with the working directory and the random memory ids masked."""
    text = stdout.replace(str(cwd), "<cwd>")
    return re.sub(r"Added: [0-9a-f]{8}\.\.\. ", "Added: <id>... ", text)


HEAD = f"\n{RULE}\n  Nimbrel Local - Vector Storage Engine Tests\n{RULE}\n\n{RULE}\nTest 1: Memory Store with Vector Search\n"

# How the child process is prepared before the program runs.
NO_VECTOR_STORE = "import sys\nsys.modules['quarrin_mcp.nimbrel.vesker'] = None\n"

# setup, answer, whether the folder is removed, whether the run ends normally
REAL_RUNS = {
    "answer y": ("", "y\n", True, True),
    "answer n": ("", "n\n", False, True),
    "end of input": ("", "", False, False),
    "vector store module missing": (NO_VECTOR_STORE, "n\n", False, True),
}


@pytest.mark.parametrize("setup, answer, removed, ends_normally", REAL_RUNS.values(), ids=REAL_RUNS)
def test_real_store_run_matches_the_plain_script(tmp_path, embedding_service, setup, answer, removed,
                                                 ends_normally):
    ours = run(setup + RUN, tmp_path / "ours", answer)
    reference = run(setup + REFERENCE, tmp_path / "reference", answer)
    assert reference.returncode == (0 if ends_normally else 1), reference.stderr
    assert normalised(ours.stdout, tmp_path / "ours") == normalised(reference.stdout, tmp_path / "reference")
    assert ours.returncode == reference.returncode
    assert store_lines(ours.stderr) == store_lines(reference.stderr)
    if not ends_normally:
        assert last_error_line(ours) == EOF_LINE

    out = ours.stdout
    assert out.startswith(HEAD)
    assert f"  Root path: {tmp_path / 'ours' / FOLDER}\n  Vectors enabled: True\n\n  Adding 5 test memories...\n" in out
    assert len(re.findall(r"^  \u2713 Added: [0-9a-f]{8}\.\.\. - ", out, re.M)) == 5
    assert out.endswith(ENDING + (CLEANED if removed else ""))
    assert f"\n{RULE}\n  All tests completed!\n{RULE}\n" in out
    hybrid = out.split("Test 3: Hybrid Search (Semantic + Keyword)")[1].split("Test 4")[0]
    if setup == NO_VECTOR_STORE:
        # Vectors switch off at the first add: every hybrid hit is the keyword fallback's.
        assert "[Dravik] Vector store not available: " in ours.stderr
        assert "[H:" not in hybrid and "(keyword fallback)" in hybrid
        assert "  Vector stats: {'error': 'Vectors not enabled'}\n" in out
    else:
        assert len(re.findall(r"^    \d\. \[H:\d\.\d{3} S:\d\.\d{3} K:\d\.\d{3}\] .*\.\.\.$", hybrid, re.M)) == 12
        assert "  Vector stats: {'agent_id': 'test-vector-agent', 'vector_count': 5, 'dimension': 8, " in out
    # The vector store and the embedding client keep their files in the test folder.
    assert sorted(os.listdir(tmp_path / "ours")) == ([] if removed else [FOLDER])
    if not removed and setup != NO_VECTOR_STORE:
        assert (tmp_path / "ours" / FOLDER / "agents" / "test-vector-agent" / "vectors.json").is_file()


def test_run_without_an_embedding_service_still_completes(tmp_path):
    ours = run(RUN, tmp_path / "ours", "n\n")
    reference = run(REFERENCE, tmp_path / "reference", "n\n")
    assert ours.returncode == 0
    assert normalised(ours.stdout, tmp_path / "ours") == normalised(reference.stdout, tmp_path / "reference")
    assert store_lines(ours.stderr) == store_lines(reference.stderr)
    # libcurl's own words, which its versions spell differently (Debian 12's
    # "Couldn't", Debian 13's "Could not").
    assert re.search(r"Could(n't| not) connect to server", ours.stderr)
    assert "  All tests completed!\n" in ours.stdout


def test_second_run_keeps_the_first_runs_memories(tmp_path, embedding_service):
    first = run(RUN, tmp_path, "n\n")
    second = run(RUN, tmp_path, "n\n")
    assert first.returncode == second.returncode == 0
    assert "\n  Adding 5 test memories...\n" in second.stdout
    assert "'vector_count': 10," in second.stdout
    memories = json.loads((tmp_path / FOLDER / "agents" / "test-vector-agent" / "memories.json").read_text())
    assert len(memories) == 10 and len({m["id"] for m in memories}) == 10


# A store that answers from a plan, put in place of the module's LocalDravik.
# A plan value that is a text raises that expression; a list holding texts
# yields the hits before the first text, then raises it.
FIXTURE = """\
import os
from quarrin_mcp.nimbrel import trimbel

PLAN = {plan!r}

def answer(value):
    if isinstance(value, str):
        raise eval(value)
    if isinstance(value, list) and any(isinstance(v, str) for v in value):
        def hits():
            for v in value:
                if isinstance(v, str):
                    raise eval(v)
                yield v
        return hits()
    return value

class Store:
    def __init__(self, root_path, enable_vectors):
        answer(PLAN.get("init"))
        if PLAN.get("make_folder", True):
            os.makedirs(root_path, exist_ok=True)
        self.root_path = os.path.abspath(root_path)
        self.enable_vectors = enable_vectors
        self.added = 0

    def add_memory(self, **fields):
        self.added += 1
        answer(PLAN.get("add", {{}}).get(self.added))
        return "%08x-0000-4000-8000-000000000000" % self.added

    def search_memory(self, agent_id, query, top_k=5):
        assert (agent_id, top_k) == ("test-vector-agent", 3)
        return answer(PLAN.get("keyword", {{}}).get(query, []))

    def hybrid_search_memory(self, agent_id, query, top_k=5):
        assert (agent_id, top_k) == ("test-vector-agent", 3)
        return answer(PLAN.get("hybrid", {{}}).get(query, []))

    def get_vector_stats(self, agent_id):
        return answer(PLAN.get("stats", {{"agent_id": agent_id, "vector_count": 0}}))

trimbel.LocalDravik = Store
{then}"""


def run_fixture(tmp_path, plan, answer="n\n", then="trimbel.main()\n"):
    return run(FIXTURE.format(plan=plan, then=then), tmp_path / "work", answer)


def block(stdout, query):
    """The lines printed for one query, up to the next empty line."""
    after = stdout.split(f"\n  Query: '{query}'\n", 1)[1]
    return after.split("\n\n", 1)[0].split("\n")


LONG = "\u00e9" * 49 + "\U0001F600" + "tail"  # the 50th character is outside the BMP

# hits answered for "Python programming", the lines printed for them
KEYWORD_HITS = {
    "no hits": ([], ["    No results found"]),
    "numbering and cut": (
        [{"lossless_restatement": "short", "score": 0.5}, {"lossless_restatement": LONG, "score": 1.0},
         {"lossless_restatement": "x" * 50, "score": 2}],
        ["    1. [0.500] short...", f"    2. [1.000] {LONG[:50]}...", f"    3. [2.000] {'x' * 50}..."]),
    "missing keys read as their defaults": ([{}], ["    1. [0.000] ..."]),
    "any real number is a score": (
        [{"lossless_restatement": "a", "score": True}, {"lossless_restatement": "b", "score": 10**20},
         {"lossless_restatement": "c", "score": -0.0001}],
        ["    1. [1.000] a...", "    2. [100000000000000000000.000] b...", "    3. [-0.000] c..."]),
    "fixed point rounds the exact value, ties to even": (
        [{"lossless_restatement": "a", "score": 0.0625}, {"lossless_restatement": "b", "score": 0.1875},
         {"lossless_restatement": "c", "score": 2.675}],
        ["    1. [0.062] a...", "    2. [0.188] b...", "    3. [2.675] c..."]),
}


@pytest.mark.parametrize("hits, lines", KEYWORD_HITS.values(), ids=KEYWORD_HITS)
def test_keyword_hit_lines(tmp_path, hits, lines):
    done = run_fixture(tmp_path, {"keyword": {"Python programming": hits}})
    assert done.returncode == 0, done.stderr
    assert block(done.stdout, "Python programming") == lines


HYBRID_HITS = {
    "all three scores": ([{"lossless_restatement": "a", "hybrid_score": 0.8, "semantic_score": 0.5,
                           "keyword_score": 0.25}], ["    1. [H:0.800 S:0.500 K:0.250] a..."]),
    "missing part scores show 0.000": ([{"lossless_restatement": "a", "hybrid_score": 0.8}],
                                       ["    1. [H:0.800 S:0.000 K:0.000] a..."]),
    "negative hybrid score is non-zero": ([{"lossless_restatement": "a", "hybrid_score": -0.5}],
                                          ["    1. [H:-0.500 S:0.000 K:0.000] a..."]),
    "fallback hit without hybrid score": ([{"lossless_restatement": "a", "score": 0.4}],
                                          ["    1. [score:0.400] a... (keyword fallback)"]),
    "zero hybrid score without score": ([{"lossless_restatement": "a", "hybrid_score": 0.0}],
                                        ["    1. [score:0.000] a... (keyword fallback)"]),
    "mixed hits keep their positions": (
        [{"lossless_restatement": LONG, "hybrid_score": 1}, {"lossless_restatement": "b", "score": 1.5}],
        [f"    1. [H:1.000 S:0.000 K:0.000] {LONG[:50]}...", "    2. [score:1.500] b... (keyword fallback)"]),
    "no hits": ([], ["    No results found"]),
}


@pytest.mark.parametrize("hits, lines", HYBRID_HITS.values(), ids=HYBRID_HITS)
def test_hybrid_hit_lines(tmp_path, hits, lines):
    done = run_fixture(tmp_path, {"hybrid": {"what theme does the user like": hits}})
    assert done.returncode == 0, done.stderr
    assert block(done.stdout, "what theme does the user like") == lines


FAILED = "\n\u2717 Test failed with error: "
DONE = f"\n{RULE}\n  All tests completed!\n{RULE}\n"

# plan; texts that appear in this order in the output; texts that do not appear;
# the exit status; the last line of the error stream
GUARDS = {
    "store cannot be built": (
        {"init": "ValueError('no room')"},
        ["Test 1: Memory Store", FAILED + "no room\n" + ENDING], ["Memory store created", "Test 2"], 0,
        "ValueError: no room"),
    "an add fails": (
        {"add": {3: "OSError(28, 'No space left on device')"}},
        ["Added: 00000001... - personal information", "Added: 00000002... - technical preferences\n" + FAILED
         + "[Errno 28] No space left on device\n" + ENDING], ["Added: 00000003", "Test 2"], 0,
        "OSError: [Errno 28] No space left on device"),
    "a keyword search fails": (
        {"keyword": {"dark mode preferences": "KeyError('index')"}},
        ["  Query: 'dark mode preferences'\n" + FAILED + "'index'\n" + ENDING], ["Test 3"], 0,
        "KeyError: 'index'"),
    "a keyword hit that is not text": (
        {"keyword": {"Python programming": [{"lossless_restatement": None}]}},
        [FAILED + "lossless_restatement must be str, not NoneType\n" + ENDING], ["Test 3"], 0,
        "TypeError: lossless_restatement must be str, not NoneType"),
    "a hybrid query fails, the others run": (
        {"hybrid": {"personal details about the user": "RuntimeError('retriever down')",
                    "what theme does the user like": [{"lossless_restatement": "t", "hybrid_score": 0.5}]}},
        ["  Query: 'personal details about the user'\n    Error: retriever down\n" + HINT + "\n",
         "  Query: 'what theme does the user like'\n    1. [H:0.500", "Vector stats: ", DONE + ENDING],
         [FAILED], 0, ""),
    "a hybrid query fails after one hit": (
        {"hybrid": {"employment information": [{"lossless_restatement": "e", "score": 0.25},
                                               "ValueError('second hit broken')"]}},
        ["  Query: 'employment information'\n    1. [score:0.250] e... (keyword fallback)\n"
         "    Error: second hit broken\n" + HINT + "\n", DONE + ENDING], [FAILED], 0, ""),
    "a hybrid score that is not a number": (
        {"hybrid": {"employment information": [{"lossless_restatement": "e", "hybrid_score": "high"}]}},
        ["    Error: hybrid_score must be a number, not str\n" + HINT + "\n", DONE + ENDING], [FAILED], 0, ""),
    "the statistics fail": (
        {"stats": "ConnectionError('stats down')"},
        ["\n  Error getting stats: stats down\n" + DONE + ENDING], [FAILED, "Vector stats"], 0, ""),
    "the statistics are the error map": (
        {"stats": {"error": "Vectors not enabled"}},
        ["\n  Vector stats: {'error': 'Vectors not enabled'}\n" + DONE], [], 0, ""),
    "an interruption passes the guards": (
        {"keyword": {"Python programming": "KeyboardInterrupt()"}},
        ["  Query: 'Python programming'\n" + ENDING], [FAILED, "Test 3"], -2, "KeyboardInterrupt"),
    "an exit request passes the guards": (
        {"hybrid": {"personal details about the user": "SystemExit(3)"}},
        ["  Query: 'personal details about the user'\n" + ENDING], ["Error:", "Test 4"], 3, ""),
    "an error while reporting a failure still reaches the prompt": (
        {"init": "type('Unprintable', (Exception,), {'__str__': lambda self: 1 / 0})()"},
        ["Test 1: Memory Store with Vector Search\n" + RULE + "\n" + ENDING], [FAILED], 1,
        "ZeroDivisionError: division by zero"),
}


@pytest.mark.parametrize("plan, present, absent, returncode, error_line", GUARDS.values(), ids=GUARDS)
def test_guards(tmp_path, plan, present, absent, returncode, error_line):
    done = run_fixture(tmp_path, plan)
    assert done.returncode == returncode, done.stderr
    position = 0
    for text in present:
        found = done.stdout.find(text, position)
        assert found >= 0, (text, done.stdout)
        position = found + len(text)
    for text in absent:
        assert text not in done.stdout
    assert last_error_line(done) == error_line
    assert done.stdout.endswith(ENDING)
    if FAILED in done.stdout:
        # The host's trace report of the failure, on the error stream: the
        # frames the error passed through (none when the program itself
        # refused a value), then the message.
        assert done.stderr.startswith("Traceback (most recent call last):\n") or done.stderr == error_line + "\n"
        if "init" in plan:
            assert ", in __init__\n" in done.stderr


def test_interruption_still_cleans_up_on_y(tmp_path):
    done = run_fixture(tmp_path, {"hybrid": {"employment information": "KeyboardInterrupt()"}}, "y\n")
    assert done.stdout.endswith(ENDING + CLEANED)
    assert last_error_line(done) == "KeyboardInterrupt"
    assert not (tmp_path / "work" / FOLDER).exists()


def test_end_of_input_after_an_interruption_reports_both(tmp_path):
    done = run_fixture(tmp_path, {"keyword": {"Python programming": "KeyboardInterrupt()"}}, "")
    assert done.returncode == 1
    assert "KeyboardInterrupt\n\nDuring handling of the above exception, another exception occurred:" in done.stderr
    assert last_error_line(done) == EOF_LINE
    assert (tmp_path / "work" / FOLDER).is_dir()


# stdin, whether the folder is removed, whether the run ends normally
ANSWERS = {
    "y": ("y\n", True, True),
    "Y": ("Y\n", True, True),
    "blanks around y": ("  y \t\n", True, True),
    "y with a carriage return": ("y\r\n", True, True),
    "y at end of input without a line break": ("y", True, True),
    "yes": ("yes\n", False, True),
    "n": ("n\n", False, True),
    "empty line": ("\n", False, True),
    "only the first line counts": ("n\ny\n", False, True),
    "end of input": ("", False, False),
}


@pytest.mark.parametrize("stdin, removed, ends_normally", ANSWERS.values(), ids=ANSWERS)
def test_prompt_answers(tmp_path, stdin, removed, ends_normally):
    done = run_fixture(tmp_path, {}, stdin)
    assert done.stdout.endswith(ENDING + (CLEANED if removed else ""))
    assert (tmp_path / "work" / FOLDER).exists() == (not removed)
    assert done.returncode == (0 if ends_normally else 1)
    assert last_error_line(done) == ("" if ends_normally else EOF_LINE)


def test_clean_up_of_a_folder_already_gone_prints_nothing(tmp_path):
    done = run_fixture(tmp_path, {"make_folder": False}, "y\n")
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.endswith(ENDING)


RECORD_WRITES = """\
import json, sys
class Recorder:
    def __init__(self):
        self.writes = []
    def write(self, text):
        self.writes.append(text)
        return len(text)
    def flush(self):
        pass
recorder = sys.stdout = Recorder()
try:
    trimbel.main()
finally:
    sys.stdout = sys.__stdout__
    print(json.dumps(recorder.writes))
"""


def test_one_write_per_line_and_the_prompt_alone(tmp_path):
    plan = {"keyword": {"Python programming": [{"lossless_restatement": "p", "score": 1.0}]},
            "hybrid": {"employment information": "RuntimeError('down')"}}
    done = run_fixture(tmp_path, plan, "y\n", then=RECORD_WRITES)
    assert done.returncode == 0, done.stderr
    writes = json.loads(done.stdout)
    prompt_at = writes.index(PROMPT)
    assert writes[prompt_at - 2:prompt_at] == ["\n", "[Note: Test data is in .nimbrel_test_data/]\n"]
    assert writes[prompt_at + 1:] == ["\n", "\u2713 Test data cleaned up\n"]
    lines = writes[:prompt_at] + writes[prompt_at + 1:]
    assert all(w.endswith("\n") and w.count("\n") == 1 for w in lines), lines
    assert "    Error: down\n" in lines and HINT + "\n" in lines


def test_clean_up_never_follows_a_link_below_the_folder(tmp_path):
    work = tmp_path / "work"
    outside = tmp_path / "outside"
    (outside / "keep").mkdir(parents=True)
    (outside / "keep" / "precious.txt").write_text("mine")
    (work / FOLDER / "agents").mkdir(parents=True)
    (work / FOLDER / "agents" / "linked").symlink_to(outside / "keep", target_is_directory=True)
    (work / FOLDER / "file-link").symlink_to(outside / "keep" / "precious.txt")
    done = run("from quarrin_mcp.nimbrel import trimbel\ntrimbel.cleanup_test_data()\n", work)
    assert done.returncode == 0, done.stderr
    assert done.stdout == CLEANED
    assert not os.path.lexists(work / FOLDER)
    assert (outside / "keep" / "precious.txt").read_text() == "mine"


def test_clean_up_refuses_a_link_in_the_folders_place(tmp_path):
    work = tmp_path / "work"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "precious.txt").write_text("mine")
    work.mkdir()
    (work / FOLDER).symlink_to(elsewhere, target_is_directory=True)
    # The store writes through the link; the clean-up then refuses to empty its target.
    done = run_fixture(tmp_path, {}, "y\n")
    assert done.returncode == 1
    assert done.stdout.endswith(ENDING)
    assert last_error_line(done) == rmtree_link_refusal("./" + FOLDER)
    assert os.path.islink(work / FOLDER)
    assert (elsewhere / "precious.txt").read_text() == "mine"


def test_clean_up_leaves_a_dangling_link_alone(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    (work / FOLDER).symlink_to(tmp_path / "missing", target_is_directory=True)
    done = run("from quarrin_mcp.nimbrel import trimbel\ntrimbel.cleanup_test_data()\n", work)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert os.path.islink(work / FOLDER)


IMPORT_FACTS = """\
import io, json, os, sys
before = list(sys.path)
{first}
captured = sys.stdout = io.StringIO()
import quarrin_mcp.nimbrel.trimbel as trimbel
after = list(sys.path)
import nimbrel.trimbel as alias
import nimbrel
import quarrin_mcp.nimbrel.dravik as dravik
sys.stdout = sys.__stdout__
print(json.dumps({{
    "printed": captured.getvalue(),
    "inserted": after[:len(after) - len(before)],
    "rest_unchanged": after[len(after) - len(before):] == before,
    "changed_again": list(sys.path) != after,
    "alias_is_module": alias is trimbel,
    "class_is_storage": trimbel.LocalDravik is dravik.LocalDravik is nimbrel.LocalDravik,
    "second_copies": sorted(n for n in sys.modules if n.startswith("nimbrel.")
                            and sys.modules[n] is not sys.modules.get("quarrin_mcp." + n)),
    "agent": trimbel.TEST_AGENT_ID,
    "nimbrel_path": trimbel.nimbrel_path,
    "folder_made": os.path.exists(".nimbrel_test_data"),
}}))
"""

# what runs before the first import, the entries the import puts on the path
IMPORT_ORDERS = {
    "program first": ("", [MEMORY_PARENT]),
    "storage first": ("import quarrin_mcp.nimbrel.dravik", [MEMORY_PARENT]),
    "bare package first": (f"sys.path.insert(0, {MEMORY_PARENT!r})\nimport nimbrel.dravik\nbefore = list(sys.path)",
                           []),
    "folder already at the end of the path": (f"sys.path.append({MEMORY_PARENT!r})\nbefore = list(sys.path)", []),
}


@pytest.mark.parametrize("first, inserted", IMPORT_ORDERS.values(), ids=IMPORT_ORDERS)
def test_import_runs_only_the_start_up(tmp_path, first, inserted):
    done = run(IMPORT_FACTS.format(first=first), tmp_path / "work")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    facts = json.loads(done.stdout)
    assert facts == {
        "printed": "",
        "inserted": inserted,
        "rest_unchanged": True,
        "changed_again": False,
        "alias_is_module": True,
        "class_is_storage": True,
        "second_copies": [],
        "agent": "test-vector-agent",
        "nimbrel_path": os.path.join(MEMORY_PARENT, "nimbrel"),
        "folder_made": False,
    }


def test_import_fails_without_the_storage_class(tmp_path):
    code = ("import sys\nsys.modules['quarrin_mcp.nimbrel.dravik'] = None\n"
            "try:\n    import quarrin_mcp.nimbrel.trimbel\nexcept ImportError as e:\n"
            "    print(type(e).__name__, 'quarrin_mcp.nimbrel.trimbel' in sys.modules)\n")
    done = run(code, tmp_path / "work")
    assert (done.returncode, done.stdout, done.stderr) == (0, "ModuleNotFoundError False\n", "")


def test_functions_and_their_documentation(tmp_path):
    code = textwrap.dedent("""\
        import inspect, json
        from quarrin_mcp.nimbrel import trimbel
        names = ["test_dravik_with_vectors", "test_keyword_search", "test_hybrid_search",
                 "test_vector_stats", "cleanup_test_data", "main"]
        print(json.dumps({n: [str(inspect.signature(getattr(trimbel, n))), getattr(trimbel, n).__doc__]
                          for n in names}))
        """)
    done = run(code, tmp_path / "work")
    assert done.returncode == 0, done.stderr
    docs = json.loads(done.stdout)
    assert docs == {
        "test_dravik_with_vectors": ["()", "Test the memory store with vector search capabilities."],
        "test_keyword_search": ["(store)", "Test keyword-based search."],
        "test_hybrid_search": ["(store)", "Test hybrid search combining semantic and keyword."],
        "test_vector_stats": ["(store)", "Test vector statistics."],
        "cleanup_test_data": ["()", "Clean up test data."],
        "main": ["()", "Run the four tests in order, then offer to remove the test data."],
    }


def test_console_script_runs_main(tmp_path):
    import tomllib

    # The source tree's, which the modules under test may have been built apart from.
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(source_root, "pyproject.toml"), "rb") as f:
        target = tomllib.load(f)["project"]["scripts"]["quarrin-trimbel"]
    assert target == "quarrin_mcp.nimbrel.trimbel:main"
    # What the installed command runs: the entry's function, its result the exit status.
    module, function = target.split(":")
    done = run(f"import sys\nfrom {module} import {function}\nsys.exit({function}())\n", tmp_path, "y\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(HEAD) and done.stdout.endswith(ENDING + CLEANED)
    assert os.listdir(tmp_path) == []
