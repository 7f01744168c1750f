"""The search self-check, run as a user runs it: imported in a child
interpreter against the built modules, in a temporary working directory, with
the embedding endpoint at the tests' loopback service.

The real facade's runs are compared with the same steps written as a plain
script; a small fixture facade, put in place of `nimbrel.api` before the
program loads, reaches the lines and failures that the real one never
produces."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import quarrin_mcp
from embedding_service import Reply
from host_messages import rmtree_link_refusal

PACKAGE_ROOT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
# The folder that holds the memory package, which the program puts on the path.
MEMORY_PARENT = os.path.join(PACKAGE_ROOT, "quarrin_mcp")
FOLDER = ".nimbrel_search_test"
RULE = "=" * 60
LINK_REFUSED = rmtree_link_refusal("./" + FOLDER)

# Header printed, query sent.
SEARCHES = [
    ("1. Query: 'What does user love to have in morning?'", "What does user love to have in morning?"),
    ("2. Query: 'coffee morning'", "coffee morning"),
    ("3. Query: 'What is the user building?'", "building project nimbrel"),
    ("4. Query: 'Python programming'", "Python programming"),
    ("5. Query: 'favorite color'", "favorite color"),
]
MEMORIES = [
    {"lossless_restatement": "I love coffee in the morning",
     "keywords": ["coffee", "morning", "preference", "beverage"], "topic": "preferences"},
    {"lossless_restatement": "Alex is building an AI context storage system called nimbrel",
     "keywords": ["project", "nimbrel", "AI", "storage"], "topic": "work"},
    {"lossless_restatement": "User prefers Python over JavaScript for backend development",
     "keywords": ["Python", "JavaScript", "programming", "backend"], "topic": "preferences"},
    {"lossless_restatement": "The user's favorite color is blue",
     "keywords": ["color", "blue", "favorite"], "topic": "preferences"},
]
HEAD = f"Adding test memories...\n{RULE}\nSearch Tests\n{RULE}\n"
TAIL = f"\n{RULE}\nSearch tests complete!\n"

# The program loads with every write to sys.stdout recorded, one entry per call.
RUN = """\
import json, sys
writes = []
class Recorder:
    def write(self, text):
        writes.append(text)
        return len(text)
    def flush(self):
        pass
sys.stdout = Recorder()
try:
    import quarrin_mcp.nimbrel.sorvik
finally:
    sys.__stdout__.write(json.dumps(writes))
"""

# The program's steps as a plain script, for the real facade's runs.
REFERENCE = f"""\
import os, shutil, sys
sys.path.insert(0, {MEMORY_PARENT!r})
from nimbrel.api import LocalAPI

if os.path.exists("./{FOLDER}"):
    shutil.rmtree("./{FOLDER}")
api = LocalAPI("./{FOLDER}")
print("Adding test memories...")
for memory in {MEMORIES!r}:
    api.add_memory("test", [memory])
print("=" * 60)
print("Search Tests")
print("=" * 60)
for header, query in {SEARCHES!r}:
    print(f"\\n{{header}}")
    results = api.search_memory("test", query)
    print(f"   Results: {{results['count']}}")
    for r in results["results"]:
        print(f"   - {{r['lossless_restatement'][:50]}}... (score: {{r['score']}})")
print("\\n" + "=" * 60)
print("Search tests complete!")
shutil.rmtree("./{FOLDER}")
"""


def child_env(extra=None):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, PYTHONDONTWRITEBYTECODE="1")
    env.update(extra or {})
    return env


def run(code, cwd, extra_env=None):
    """Runs `code` in a child interpreter in `cwd`: its output, exit code and the
    last line of its error report."""
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=child_env(extra_env),
                          capture_output=True, text=True)
    # The error stream also carries the storage's log lines: only a failed
    # run's last line is its error.
    last_error_line = done.stderr.strip().splitlines()[-1] if done.returncode else ""
    return done.stdout, done.returncode, last_error_line


def run_program(cwd, extra_env=None):
    """The program's printed writes, its exit code and the last line of its error report."""
    stdout, returncode, last_error_line = run(RUN, cwd, extra_env)
    return json.loads(stdout), returncode, last_error_line


def fresh(tmp_path, name="work"):
    folder = tmp_path / name
    folder.mkdir()
    return folder


def outside_folder(tmp_path):
    """A folder of the user's that no removal may reach, with one file in it."""
    target = tmp_path / "precious"
    target.mkdir(exist_ok=True)
    (target / "notes.txt").write_text("keep me")
    return target


def untouched(target):
    return sorted(p.name for p in target.iterdir()) == ["notes.txt"] and \
        (target / "notes.txt").read_text() == "keep me"


def assert_one_write_per_line(writes):
    for text in writes:
        assert text.endswith("\n") and "\n" not in text.lstrip("\n")[:-1], repr(text)


# ---- The real facade ----------------------------------------------------------------


def test_a_run_prints_every_search_and_leaves_nothing_behind(tmp_path, embedding_service):
    writes, returncode, error_line = run_program(fresh(tmp_path))
    assert (returncode, error_line) == (0, "")
    output = "".join(writes)
    assert output == run(REFERENCE, fresh(tmp_path, "reference"))[0]
    assert_one_write_per_line(writes)

    assert output.startswith(HEAD) and output.endswith(TAIL)
    blocks = output[len(HEAD) + 1:-len(TAIL)].split("\n\n")
    assert [block.splitlines()[0] for block in blocks] == [header for header, _ in SEARCHES]
    for block in blocks:
        _, results, *hits = block.splitlines()
        assert results == f"   Results: {len(hits)}"
        for hit in hits:
            text, _, score = hit.removeprefix("   - ").partition("... (score: ")
            assert any(m["lossless_restatement"].startswith(text) for m in MEMORIES) and len(text) <= 50
            float(score.removesuffix(")"))
    assert "   - Alex is building an AI context storage system call... (score: " in blocks[2]

    assert os.listdir(tmp_path / "work") == []


def test_the_facade_is_the_memory_package_under_its_bare_name(tmp_path):
    code = RUN + textwrap.dedent(f"""\
        import nimbrel, nimbrel.api, quarrin_mcp.nimbrel.api
        program = sys.modules["quarrin_mcp.nimbrel.sorvik"]
        print(program.LocalAPI is nimbrel.api.LocalAPI is quarrin_mcp.nimbrel.api.LocalAPI,
              nimbrel.LocalDravik is quarrin_mcp.nimbrel.dravik.LocalDravik,
              sys.path[0] == {MEMORY_PARENT!r},
              quarrin_mcp.nimbrel.api.__spec__.name == "quarrin_mcp.nimbrel.api", file=sys.stderr)
        """)
    done = subprocess.run([sys.executable, "-c", code], cwd=fresh(tmp_path), env=child_env(),
                          capture_output=True, text=True)
    assert done.returncode == 0
    assert done.stderr.splitlines()[-1] == "True True True True"


def killed_run(cwd, service):
    """Starts a run and kills it while it waits for the embedding service in
    the middle of adding its memories."""
    stall_from = len(service.requests) + 2
    service.handler = lambda request: Reply(silent=True) if len(service.requests) >= stall_from else None
    child = subprocess.Popen([sys.executable, "-c", "import quarrin_mcp.nimbrel.sorvik"], cwd=cwd,
                             env=child_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while len(service.requests) < stall_from and child.poll() is None:
            time.sleep(0.05)
        assert child.poll() is None, "the run ended before it could be killed"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    service.handler = None


def test_a_run_starts_over_a_folder_left_by_a_killed_run(tmp_path, embedding_service):
    expected = run(REFERENCE, fresh(tmp_path, "reference"))[0]
    work = fresh(tmp_path)
    killed_run(work, embedding_service)
    left = work / FOLDER
    assert left.is_dir() and any(left.rglob("*"))
    # A link below the leftover folder is removed as a link, never followed.
    target = outside_folder(tmp_path)
    (left / "link").symlink_to(target, target_is_directory=True)

    writes, returncode, _ = run_program(work)
    assert returncode == 0
    assert "".join(writes) == expected
    assert os.listdir(work) == [] and untouched(target)


# ---- What the program finds at the data folder's place -----------------------------


def leftover_folder(work, tmp_path):
    (work / FOLDER / "old" / "deeper").mkdir(parents=True)
    (work / FOLDER / "old" / "deeper" / "stale.json").write_text("{}")
    (work / FOLDER / "outside").symlink_to(outside_folder(tmp_path), target_is_directory=True)


def link_to_folder(work, tmp_path):
    (work / FOLDER).symlink_to(outside_folder(tmp_path), target_is_directory=True)


def dangling_link(work, tmp_path):
    outside_folder(tmp_path)
    (work / FOLDER).symlink_to(tmp_path / "nowhere")


def plain_file(work, tmp_path):
    outside_folder(tmp_path)
    (work / FOLDER).write_text("keep me")


# what is at the folder's place; whether the run ends normally; the last line
# of its error report; what stays at the folder's place afterwards
START_CASES = {
    "leftover folder with a link below": (leftover_folder, True, "", None),
    # the user's folder behind the link is never emptied
    "link to a folder": (link_to_folder, False, LINK_REFUSED, "link"),
    "dangling link": (dangling_link, False, f"FileExistsError: [Errno 17] File exists: '{{work}}/{FOLDER}'",
                      "link"),
    "a file": (plain_file, False, f"NotADirectoryError: [Errno 20] Not a directory: './{FOLDER}'", "file"),
}


@pytest.mark.parametrize("make, ends_normally, error_line, stays", START_CASES.values(), ids=START_CASES)
def test_what_is_at_the_folders_place_at_start(tmp_path, embedding_service, make, ends_normally, error_line, stays):
    work = fresh(tmp_path)
    make(work, tmp_path)
    writes, returncode, last_error_line = run_program(work)
    assert (returncode == 0) == ends_normally
    assert last_error_line == error_line.format(work=work)
    if ends_normally:
        assert "".join(writes).endswith(TAIL)
    else:
        assert writes == []  # refused before the facade was built
    place = work / FOLDER
    assert {None: not os.path.lexists(place), "link": place.is_symlink(),
            "file": place.is_file() and place.read_text() == "keep me"}[stays]
    assert untouched(tmp_path / "precious")


# ---- A fixture facade ------------------------------------------------------------------

# Stands in for `nimbrel.api`: records every call (and whether the data folder
# existed when the facade was built) in $CALLS, answers each query from
# $SCRIPT's "answers" (no hits otherwise; "fail" raises), and can plant a link
# to $OUTSIDE in the data folder or remove the folder after its adds.
FACADE = """\
import atexit, json, os, sys, types
script = json.loads(os.environ["SCRIPT"])
calls = []
atexit.register(lambda: open(os.environ["CALLS"], "w").write(json.dumps(calls)))

class LocalAPI:
    def __init__(self, *args, **kwargs):
        calls.append(["LocalAPI", list(args), kwargs, os.path.lexists(args[0])])
        self.folder = args[0]
        os.mkdir(self.folder)
        open(os.path.join(self.folder, "store.json"), "w").close()
        self.adds = 0

    def add_memory(self, *args, **kwargs):
        calls.append(["add_memory", list(args), kwargs])
        self.adds += 1
        if self.adds == 4 and script.get("plant_link"):
            os.symlink(os.environ["OUTSIDE"], os.path.join(self.folder, "link"))
        if self.adds == 4 and script.get("remove_folder"):
            os.remove(os.path.join(self.folder, "store.json"))
            os.rmdir(self.folder)

    def search_memory(self, *args, **kwargs):
        calls.append(["search_memory", list(args), kwargs])
        answer = script.get("answers", {}).get(args[1], {"count": 0, "results": []})
        if answer == "fail":
            raise RuntimeError("search failed")
        return answer

api = types.ModuleType("nimbrel.api")
api.LocalAPI = LocalAPI
sys.modules["nimbrel.api"] = api
"""

NO_HITS = "   Results: 0\n"


def block(n, body=NO_HITS):
    return f"\n{SEARCHES[n][0]}\n{body}"


def all_blocks(**bodies):
    return "".join(block(n, bodies.get(f"s{n}", NO_HITS)) for n in range(5))


def hit(text, score):
    return {"lossless_restatement": text, "score": score}


LONG = "Alex keeps a long list of every library the team has ever tried out"
ACCENTED = "\u00e9t\u00e9 " * 15 + "\U0001f600"  # 61 code points, more bytes
SHOWN_HITS = {
    "answers": {
        "coffee morning": {"count": 7, "results": [hit("short", 0.1 + 0.2), hit(LONG, 3), hit(ACCENTED, "high")]},
        "building project nimbrel": {"count": 1, "results": [hit("x" * 50, -1.5e-07)]},
    },
}
SHOWN_OUTPUT = HEAD + all_blocks(
    s1="   Results: 7\n"
       "   - short... (score: 0.30000000000000004)\n"
       f"   - {LONG[:50]}... (score: 3)\n"
       f"   - {ACCENTED[:50]}... (score: high)\n",
    s2=f"   Results: 1\n   - {'x' * 50}... (score: -1.5e-07)\n") + TAIL

# facade script; what the program prints; the last line of its error report
# (empty: the run ends normally); whether the data folder stays behind
FACADE_CASES = {
    "hits as the answer gives them": (SHOWN_HITS, SHOWN_OUTPUT, "", False),
    "no hit at all": ({}, HEAD + all_blocks() + TAIL, "", False),
    "failing search": ({"answers": {"Python programming": "fail"}},
                       HEAD + "".join(block(n) for n in range(3)) + f"\n{SEARCHES[3][0]}\n",
                       "RuntimeError: search failed", True),
    "answer without results": ({"answers": {"coffee morning": {"count": 1}}},
                               HEAD + block(0) + block(1, "   Results: 1\n"), "KeyError: 'results'", True),
    "hit without score": ({"answers": {"favorite color": {"count": 2, "results": [
                              hit("blue", 1.0), {"lossless_restatement": "red"}]}}},
                          HEAD + "".join(block(n) for n in range(4))
                          + block(4, "   Results: 2\n   - blue... (score: 1.0)\n"), "KeyError: 'score'", True),
    "hit whose text is not a str": ({"answers": {"coffee morning": {"count": 1, "results": [hit(None, 1.0)]}}},
                                    HEAD + block(0) + block(1, "   Results: 1\n"),
                                    "TypeError: lossless_restatement must be str, not NoneType", True),
    "folder gone before the final removal": (
        {"remove_folder": True}, HEAD + all_blocks() + TAIL,
        f"FileNotFoundError: [Errno 2] No such file or directory: './{FOLDER}'", False),
    "link below the folder at the final removal": ({"plant_link": True}, HEAD + all_blocks() + TAIL, "", False),
}


@pytest.mark.parametrize("script, output, error_line, folder_stays", FACADE_CASES.values(), ids=FACADE_CASES)
def test_lines_and_failures_over_a_fixture_facade(tmp_path, script, output, error_line, folder_stays):
    target = outside_folder(tmp_path)
    work = fresh(tmp_path)
    # A leftover of an earlier run, removed before the facade is built.
    (work / FOLDER / "old").mkdir(parents=True)
    calls_file = tmp_path / "calls.json"
    env = {"SCRIPT": json.dumps(script), "CALLS": str(calls_file), "OUTSIDE": str(target)}

    stdout, returncode, last_error_line = run(FACADE + RUN, work, env)
    writes = json.loads(stdout)
    assert "".join(writes) == output
    assert_one_write_per_line(writes)
    assert (returncode == 0) == (error_line == "")
    assert last_error_line == error_line
    assert os.path.lexists(work / FOLDER) == folder_stays
    assert untouched(target)

    calls = json.loads(calls_file.read_text())
    assert calls[0] == ["LocalAPI", [f"./{FOLDER}"], {}, False]
    assert calls[1:5] == [["add_memory", ["test", [memory]], {}] for memory in MEMORIES]
    searched = [args for name, args, _ in calls[5:]]
    assert searched == [["test", query] for _, query in SEARCHES][:len(searched)]
    assert all(name == "search_memory" and kwargs == {} for name, _, kwargs in calls[5:])
