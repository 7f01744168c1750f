"""skelby: cutting Python source into class, function, method and block chunks."""
import hashlib
import subprocess
import sys
import textwrap

import pytest

from quarrin_mcp.nimbrel_coding import models
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker, TextChunker


def chunks_of(source, path="m.py"):
    return [c.to_dict() for c in PythonChunker().chunk_file(source, path)]


def outline(source):
    return [(c["type"], c["name"], c["start_line"], c["end_line"]) for c in chunks_of(source)]


SEVEN_CHUNK_MODULE = '''\
import os
x = 1

class A:
    """Doc."""
    y = 2
    def m(self):
        return os.sep

def f():
    pass

main()
'''


def test_the_seven_chunk_module():
    assert outline(SEVEN_CHUNK_MODULE) == [
        ("mixed", "block", 1, 2),
        ("class", "A", 4, 8),
        ("assignment", "A.block", 5, 6),
        ("method", "A.m", 7, 8),
        ("block", "A.m.block", 8, 8),
        ("function", "f", 10, 11),
        ("block", "block", 13, 13),
    ]


def test_chunk_contents_are_the_numbered_source_lines():
    chunks = chunks_of(SEVEN_CHUNK_MODULE)
    assert chunks[1]["content"] == ('line:4 class A: line:5     """Doc.""" line:6     y = 2 '
                                    'line:7     def m(self): line:8         return os.sep')
    assert chunks[4]["content"] == "line:8         return os.sep"
    assert chunks[4]["hash_id"] == hashlib.sha256(b"return os.sep").hexdigest()
    assert all(c["language"] == "python" for c in chunks)
    assert chunks[6]["calls"] == [{"target": "main", "line": 13, "parameters_passed": ""}]
    assert all(c["external_imports"] == ["os"] for c in chunks)


@pytest.mark.parametrize("content", ["", "\n\n", "# only a comment\n\n# another\n"])
def test_a_module_without_statements_gets_the_text_chunk(content):
    assert chunks_of(content, "pkg/empty.py") == [
        c.to_dict() for c in TextChunker().chunk_file(content, "pkg/empty.py")]
    assert chunks_of(content, "pkg/empty.py")[0]["name"] == "empty.py"


@pytest.mark.parametrize("content", [
    "def f(:\n    pass\n",
    "x = 1\ny = (\n",
    "class A:\npass\n",                 # an indentation error is a syntax error
    "if True:\n\tx = 1\n        y = 2\n",  # inconsistent tabs
    "x = 1\0\n",
    "def f():\n    return 1\n" * 50 + "def g(:\n",
])
def test_a_syntax_error_anywhere_gives_the_text_chunk(content):
    chunks = chunks_of(content, "bad.py")
    assert chunks == [c.to_dict() for c in TextChunker().chunk_file(content, "bad.py")]
    assert chunks[0]["language"] == "text" and chunks[0]["type"] == "file"


def test_errors_other_than_syntax_errors_reach_the_caller():
    with pytest.raises(UnicodeEncodeError):
        PythonChunker().chunk_file("x = '\ud800'\n", "s.py")


@pytest.mark.parametrize("source, expected", [
    ("import os\n", [("import", "block", 1, 1)]),
    ("import os\nif __name__ == '__main__':\n    main()\n", [("import", "block", 1, 3)]),
    ("x: int = 1\ny += 2\nif y:\n    pass\n", [("block", "block", 1, 4)]),
    ("def f():\n    return 1\n", [("function", "f", 1, 2), ("block", "f.block", 2, 2)]),
    ("def f():\n    '''doc'''\n", [("function", "f", 1, 2)]),
    ("def f():\n    pass\n", [("function", "f", 1, 2)]),
    ("def f():\n    g()\n", [("function", "f", 1, 2)]),
    ("async def f():\n    pass\n", [("function", "f", 1, 2)]),
    ("def f():\n    def g():\n        pass\n",
     [("function", "f", 1, 3), ("method", "f.g", 2, 3)]),
    ("class Outer:\n    class Inner:\n        def m(self):\n            pass\n",
     [("class", "Outer", 1, 4), ("class", "Outer.Inner", 2, 4), ("method", "Outer.Inner.m", 3, 4)]),
    ("class A:\n    def m(self):\n        pass\n", [("class", "A", 1, 3), ("method", "A.m", 2, 3)]),
    ("class A:\n    pass\n", [("class", "A", 1, 2)]),
    ("x = 1\n\n@deco\ndef f():\n    pass\n",
     [("assignment", "block", 1, 1), ("function", "f", 4, 5)]),
    ("if x:\n    def f():\n        pass\n    def g():\n        pass\n", [("block", "block", 1, 5)]),
    ("def f():\n    x = 1\n    def g():\n        pass\n    return x\n",
     [("function", "f", 1, 5), ("assignment", "f.block", 2, 2), ("method", "f.g", 3, 4),
      ("block", "f.block", 5, 5)]),
    ("def f():\n    def g():\n        return 1\n    return g\n",
     [("function", "f", 1, 4), ("method", "f.g", 2, 3), ("block", "f.g.block", 3, 3),
      ("block", "f.block", 4, 4)]),
])
def test_chunk_outlines(source, expected):
    assert outline(source) == expected


def test_block_chunks_split_once_they_span_100_lines():
    source = "".join(f"v{i} = {i}\n" for i in range(150))
    assert outline(source) == [("assignment", "block", 1, 100), ("assignment", "block", 101, 150)]


def test_the_statement_that_reaches_100_lines_closes_its_block():
    source = "import os\n\nx = [\n" + "    1,\n" * 118 + "]\ny = 2\n"
    assert outline(source) == [("mixed", "block", 1, 122), ("assignment", "block", 123, 123)]


def test_blank_and_comment_lines_count_toward_the_100_lines():
    source = "a = 1\n" + "# note\n" * 98 + "b = 2\nc = 3\n"
    assert outline(source) == [("assignment", "block", 1, 100), ("assignment", "block", 101, 101)]


def test_definitions_are_never_cut_and_close_the_running_block():
    body = "".join(f"    x{i} = {i}\n" for i in range(250))
    source = "a = 1\ndef big():\n" + body + "b = 2\n"
    assert outline(source) == [
        ("assignment", "block", 1, 1),
        ("function", "big", 2, 252),
        ("assignment", "big.block", 3, 102),
        ("assignment", "big.block", 103, 202),
        ("assignment", "big.block", 203, 252),
        ("assignment", "block", 253, 253),
    ]


def test_block_calls_join_each_statements_calls_in_order():
    chunk = chunks_of("a = f(g(1))\nh()\nb = [k(x) for x in y]\n")[0]
    assert [c["target"] for c in chunk["calls"]] == ["f", "g", "h", "k"]


def test_a_form_feed_shifts_the_segments_of_later_chunks():
    source = "import os\nx = 1\n\n\x0c\ndef f():\n    return 2\n"
    chunks = chunks_of(source)
    assert [(c["name"], c["start_line"], c["end_line"], c["content"]) for c in chunks] == [
        ("block", 1, 2, "line:1 import os line:2 x = 1"),
        ("f", 5, 6, "line:5  line:6 def f():"),
        ("f.block", 6, 6, "line:6 def f():"),
    ]


def test_a_segment_that_ends_on_an_empty_line_loses_it():
    # The form feed makes line 2 of the parser two lines of the file; the
    # segment of the second statement is then the empty line above it.
    chunks = chunks_of("x = 1\n\x0c\ny = 2\n")
    assert [(c["start_line"], c["end_line"], c["content"]) for c in chunks] == [
        (1, 3, "line:1 x = 1 line:2 "),
    ]


def test_carriage_returns_end_lines_for_parser_and_chunker_alike():
    chunks = chunks_of("x = 1\r\ndef f():\r    return 2\r")
    assert [(c["name"], c["content"]) for c in chunks] == [
        ("block", "line:1 x = 1"),
        ("f", "line:2 def f(): line:3     return 2"),
        ("f.block", "line:3     return 2"),
    ]


def test_token_counts_follow_the_models_ratio(monkeypatch):
    monkeypatch.setattr(models, "TOKENS_PER_CHAR_RATIO", 1.0)
    chunk = chunks_of("x = 1\n")[0]
    assert chunk["token_count"] == len("line:1 x = 1")


def test_one_chunker_serves_many_calls():
    chunker = PythonChunker()
    first = [c.to_dict() for c in chunker.chunk_file(SEVEN_CHUNK_MODULE, "a.py")]
    chunker.chunk_file("def broken(:\n", "b.py")
    assert [c.to_dict() for c in chunker.chunk_file(SEVEN_CHUNK_MODULE, "a.py")] == first


def test_non_ascii_source():
    source = textwrap.dedent("""\
        def grüße(名前: "Straße") -> 'ü':
            return f"{名前}é"
        s = "\u2028 ü"
        """)
    chunks = chunks_of(source)
    assert chunks[0]["signature"] == "def grüße(名前: 'Straße') -> 'ü'"
    assert chunks[0]["content"] == ('line:1 def grüße(名前: "Straße") -> \'ü\': '
                                    'line:2     return f"{名前}é"')
    assert chunks[0]["token_count"] == int(len(chunks[0]["content"]) * models.TOKENS_PER_CHAR_RATIO)


def test_threads_chunking_at_once_from_a_fresh_process():
    # The first calls set up the module's view of the host's ast module;
    # several threads racing to it must neither deadlock nor differ.
    script = textwrap.dedent("""\
        import sys, threading
        from quarrin_mcp.nimbrel_coding.skelby import PythonChunker
        source = sys.argv[1]
        results = []
        def work():
            results.append([c.to_dict() for c in PythonChunker().chunk_file(source, "m.py")])
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        assert len(results) == 8 and all(r == results[0] for r in results)
        print(len(results[0]))
        """)
    done = subprocess.run([sys.executable, "-c", script, SEVEN_CHUNK_MODULE], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "7"
