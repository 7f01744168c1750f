#!/usr/bin/env python3
"""The end's rules over the engine's C++ sources (run by tools/wait_rule.sh).

1. The wait rule: every blocking wait (a condition variable's or an
   atomic's wait, a timed lock, a blocking file lock, poll and its kin, a
   sleep, a join, a network transfer) is made inside host_exit::marked_wait
   (or bind::wait_without_gil, which makes it there), so the process's end
   never waits for a thread that only waits (common/host_exit.h). "Inside"
   is the call's own argument list, however many lines the call and the
   wait span. std::future, std::async, std::promise and their kin are
   refused outright: nothing uses them, and their waits hide in a
   destructor. A member wait without an argument (ParallelFor::wait()) and
   the engine's own timed locks (try_lock_for_seconds) mark their waits
   inside themselves. host_exit::idle_wait marks a wait only in the file of
   the one thread it is for (the closer of replaced files, which never
   makes a core call); anywhere else its waits are unmarked.
2. The start rule: every thread the engine starts is started by
   thread_start::start() (common/thread_start.h), which returns once the
   thread is past its start, so a fork right after the call finds no
   thread of the engine's inside it. A std::thread or std::jthread made,
   and pthread_create() or thrd_create() called, anywhere else is refused.
3. The catch-all rule: in the code that runs host code (src/bindings,
   src/programs), a catch (...) either rethrows or comes after a handler of
   abi::__forced_unwind in the same try, so the finalizing host's forced
   unwind of a thread never ends in "exception not rethrown" (an abort).
   The core reaches host code only through the bindings' output sink, which
   parks such a thread before the unwind could leave it.

Files named on the command line are checked by every rule instead of the
sources under src/. Test sources are left out, and so is the wait helper's
own file, which implements the end's waits. Fails naming each place.
"""
from __future__ import annotations

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
WAIT_HELPER = "src/common/host_exit.cpp"
CATCH_SCOPE = ("src/bindings/", "src/programs/")
# The calls whose argument list marks a wait made in it; idle_wait's only in
# the file of the thread it is for.
MARKING = {"marked_wait", "wait_without_gil"}
IDLE_WAITER = "src/common/file_io.cpp"
# The one file that starts threads.
THREAD_STARTER = "src/common/thread_start.cpp"

WAITS = re.compile(r"""
    (?:\.|->)\s*(?:wait|wait_for|wait_until)\s*\(\s*[^)\s]   # a member wait with an argument
  | (?:\.|->)\s*join\s*\(\s*\)                               # a thread's join
  | \btry_lock_(?:for|until)\s*\(                            # a standard timed lock's
  | \bflock\s*\((?![^)]*\bLOCK_NB\b)[^)]*\bLOCK_(?:EX|SH)\b  # a blocking file lock
  | \bfcntl\s*\([^)]*\bF_(?:OFD_)?SETLKW\b
  | \blockf\s*\([^)]*\bF_LOCK\b
  | \b(?:e?poll|ppoll|p?select|epoll_p?wait|waitpid|waitid|wait[34]|pthread_join
       |sem_(?:timed|clock)?wait|pthread_cond_(?:timed|clock)?wait|sig(?:timed)?wait(?:info)?)\s*\(
  | \b(?:sleep_for|sleep_until|usleep|nanosleep|clock_nanosleep|sleep)\s*\(
  | \bcurl_(?:easy_perform|multi_poll|multi_wait)\s*\(
""", re.VERBOSE)
STARTS = re.compile(r"""
    \bstd\s*::\s*(?:jthread\b|thread\b(?!\s*::))      # a standard thread made (not std::thread::id)
  | \b(?:pthread_create|thrd_create)\s*\(
""", re.VERBOSE)
REFUSED = re.compile(r"\bstd\s*::\s*(?:future|shared_future|promise|async|packaged_task)\b")
CATCH_ALL = re.compile(r"\bcatch\s*\(\s*\.\.\.\s*\)")
FORCED_UNWIND = re.compile(r"^\s*(?:const\s+)?abi\s*::\s*__forced_unwind\s*&\s*\w*\s*$")
RAW_STRING = re.compile(r'R"([^ ()\\\t\n]{0,16})\(')
RAW_NAMES = {"R", "u8R", "uR", "UR", "LR"}  # the word a raw string's quote follows


def word_ending(text: str, at: int) -> str:
    """The name-like word that ends with the character at `at`."""
    start = at
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:at + 1]


def code_only(text: str) -> str:
    """The text with comments and the insides of string and character
    literals blanked (newlines kept), so offsets and line numbers stay."""
    out = list(text)
    i, n = 0, len(text)

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c == "R" and (raw := RAW_STRING.match(text, i)) and word_ending(text, i) in RAW_NAMES:
            close = text.find(")" + raw.group(1) + '"', raw.end())
            end = n if close < 0 else close + len(raw.group(1)) + 2
            blank(raw.end(), end - 1)
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                k += 2 if text[k] == "\\" else 1
            blank(i + 1, min(k, n))
            i = k + 1
        else:
            i += 1
    return "".join(out)


def line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def marked(code: str, at: int, marking: set[str]) -> bool:
    """Whether offset `at` lies in the argument list of a marking call."""
    depth = 0
    for k in range(at - 1, -1, -1):
        c = code[k]
        if c == ")":
            depth += 1
        elif c == "(":
            if depth:
                depth -= 1
                continue
            name = re.search(r"(\w+)\s*$", code[:k])
            if name and name.group(1) in marking:
                return True
    return False


def wait_problems(code: str, name: str):
    marking = MARKING | {"idle_wait"} if ("/" + name).endswith("/" + IDLE_WAITER) else MARKING
    for match in REFUSED.finditer(code):
        yield match.start(), "refused: nothing in the engine may wait through a future, promise or std::async"
    for match in WAITS.finditer(code):
        if not marked(code, match.start(), marking):
            yield match.start(), "a wait outside host_exit::marked_wait (common/host_exit.h)"


def start_problems(code: str, name: str):
    if ("/" + name).endswith("/" + THREAD_STARTER):
        return
    for match in STARTS.finditer(code):
        yield match.start(), "a thread started outside thread_start::start (common/thread_start.h)"


def matching(code: str, at: int, open_: str, close: str, step: int) -> int:
    """The offset of the bracket that matches the one at `at`, scanning
    forwards (step 1) or backwards (step -1); -1 when there is none."""
    depth = 0
    k = at
    while 0 <= k < len(code):
        if code[k] == open_:
            depth += 1
        elif code[k] == close:
            depth -= 1
            if depth == 0:
                return k
        k += step
    return -1


def lets_the_unwind_through(code: str, match: re.Match) -> bool:
    body = code.find("{", match.end())
    end = matching(code, body, "{", "}", 1) if body >= 0 else -1
    if end < 0 or re.search(r"\bthrow\s*;", code[body:end]):
        return True  # it rethrows (or is no handler this reader can follow)
    # The handlers before it in the same try, nearest first.
    at = match.start()
    while True:
        before = code[:at].rstrip()
        if not before.endswith("}"):
            return False
        opening = matching(code, len(before) - 1, "}", "{", -1)
        if opening < 0:
            return False
        head = code[:opening].rstrip()
        if not head.endswith(")"):
            return False  # the try's own block: no handler of the unwind came before
        paren = matching(code, len(head) - 1, ")", "(", -1)
        clause = re.search(r"\bcatch\s*$", code[:paren])
        if paren < 0 or not clause:
            return False
        if FORCED_UNWIND.match(code[paren + 1:len(head) - 1]):
            return True
        at = clause.start()


def catch_problems(code: str):
    for match in CATCH_ALL.finditer(code):
        if not lets_the_unwind_through(code, match):
            yield match.start(), ("a catch-all that neither rethrows nor lets abi::__forced_unwind through "
                                  "(a handler of it before, in the same try)")


def sources():
    for path in sorted((ROOT / "src").rglob("*")):
        rel = path.relative_to(ROOT).as_posix()
        if path.suffix in (".cpp", ".h") and not path.name.endswith("_test.cpp"):
            yield path, rel


def main(argv: list[str]) -> int:
    if argv:
        checks = [(pathlib.Path(name), name, True, True) for name in argv]
    else:
        checks = [(path, rel, rel != WAIT_HELPER, rel.startswith(CATCH_SCOPE)) for path, rel in sources()]
    problems = []
    for path, name, waits, catches in checks:
        text = path.read_text(encoding="utf-8")
        code = code_only(text)
        found = ((list(wait_problems(code, name)) if waits else []) + list(start_problems(code, name)) +
                 (list(catch_problems(code)) if catches else []))
        lines = text.splitlines()
        for offset, why in sorted(found):
            number = line_of(code, offset)
            problems.append(f"{name}:{number}:{lines[number - 1]}\n  ^ {why}")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print("end rules: clean (waits marked, threads started by the one helper, catch-alls let the forced unwind "
          "through)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
