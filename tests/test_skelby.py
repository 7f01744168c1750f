"""skelby: chunk records, language labels, the chunker family and the text chunker."""
import hashlib
import posixpath

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quarrin_mcp.nimbrel_coding import models, skelby
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker, Skelby, TextChunker, detect_language

RATIO = models.TOKENS_PER_CHAR_RATIO

LANGUAGE_TABLE = {
    ".py": "python", ".js": "javascript", ".ts": "typescript", ".java": "java",
    ".cpp": "cpp", ".c": "c", ".cs": "csharp", ".go": "go", ".rs": "rust",
    ".rb": "ruby", ".php": "php", ".swift": "swift", ".kt": "kotlin",
    ".html": "html", ".css": "css", ".sql": "sql", ".sh": "shell", ".yaml": "yaml",
    ".yml": "yaml", ".json": "json", ".toml": "toml", ".md": "markdown", ".xml": "xml",
}


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def text_chunk(content, path=""):
    chunks = TextChunker().chunk_file(content, path)
    assert len(chunks) == 1
    assert isinstance(chunks[0], models.CodeChunk)
    return chunks[0].to_dict()


# ---- language labels ------------------------------------------------------------


@pytest.mark.parametrize("ext, label", sorted(LANGUAGE_TABLE.items()))
def test_every_table_extension_gives_its_label(ext, label):
    assert detect_language("src/module" + ext) == label
    assert detect_language("MODULE" + ext.upper()) == label


@pytest.mark.parametrize("path, label", [
    ("src/App.PY", "python"),
    ("notes.MD", "markdown"),
    ("pkg/.hidden.py", "python"),
    ("C:\\src\\x.py", "python"),          # a backslash is an ordinary character
    ("Makefile", "other"),
    (".bashrc", "other"),
    ("...py", "other"),                   # leading dots are skipped: no extension
    ("archive.tar.gz", "other"),
    ("name.", "other"),                   # extension "."
    ("dir.d/file", "other"),
    ("dir.py/", "other"),                 # empty last component
    ("", "other"),
    ("x.h", "other"), ("x.hpp", "other"), ("x.jsx", "other"), ("x.tsx", "other"),
    ("x.txt", "other"),
    ("x.\u212at", "kotlin"),              # KELVIN SIGN lower-cases to "k"
])
def test_detect_language_edge_cases(path, label):
    assert detect_language(path) == label


@settings(max_examples=400, deadline=None)
@given(st.text(alphabet="./\\aPyYmdKk\u212a\u0130 ", max_size=12))
def test_detect_language_matches_splitext_of_last_component(path):
    ext = posixpath.splitext(path.rsplit("/", 1)[-1])[1].lower()
    assert detect_language(path) == LANGUAGE_TABLE.get(ext, "other")


def test_detect_language_refuses_non_text():
    with pytest.raises(TypeError, match="file_path"):
        detect_language(None)
    with pytest.raises(TypeError, match="file_path"):
        detect_language(b"x.py")


# ---- the chunker family -----------------------------------------------------------


@pytest.mark.parametrize("label, cls", [
    ("python", PythonChunker),
    (models.FileLanguage.PYTHON, PythonChunker),
    ("Python", TextChunker),
    ("other", TextChunker),
    ("text", TextChunker),
    ("", TextChunker),
])
def test_get_chunker_picks_by_label(label, cls):
    chunker = Skelby.get_chunker(label)
    assert type(chunker) is cls
    assert isinstance(chunker, Skelby)


def test_get_chunker_gives_a_new_chunker_each_call():
    assert Skelby.get_chunker("python") is not Skelby.get_chunker("python")
    assert Skelby.get_chunker("other") is not Skelby.get_chunker("other")


def test_get_chunker_refuses_non_text():
    with pytest.raises(TypeError, match="language"):
        Skelby.get_chunker(None)


def test_base_chunk_file_is_not_implemented():
    with pytest.raises(NotImplementedError) as info:
        Skelby().chunk_file("x = 1\n", "a.py")
    assert info.value.args == ()


def test_a_python_subclass_can_override_chunk_file_and_build_chunks():
    class LineChunker(Skelby):
        def chunk_file(self, content, file_path=""):
            return [self._create_chunk(content=line, chunk_type="line", name=file_path,
                                       start_line=i, end_line=i, language="text")
                    for i, line in enumerate(content.splitlines(), 1)]

    chunks = [c.to_dict() for c in LineChunker().chunk_file("a\nb\n", "f")]
    assert [(c["content"], c["start_line"]) for c in chunks] == [("line:1 a", 1), ("line:2 b", 2)]


def test_models_stand_in_supplies_what_the_chunker_uses():
    assert models.FileLanguage.PYTHON == "python"
    assert RATIO >= 0
    chunk = models.CodeChunk(hash_id="h", content="c", type="file", name="n", start_line=1,
                             end_line=0, language="text", token_count=0)
    assert list(chunk.to_dict()) == ["hash_id", "content", "type", "name", "start_line",
                                     "end_line", "language", "token_count"]


# ---- chunk building ------------------------------------------------------------------


def test_create_chunk_numbers_from_start_line_whatever_end_line_says():
    chunk = Skelby()._create_chunk(content="a\nb\nc", chunk_type="block", name="n",
                                   start_line=10, end_line=3, language="python").to_dict()
    assert chunk == {
        "hash_id": sha("a b c"), "content": "line:10 a line:11 b line:12 c", "type": "block",
        "name": "n", "start_line": 10, "end_line": 3, "language": "python",
        "token_count": int(len("line:10 a line:11 b line:12 c") * RATIO),
    }


def test_create_chunk_passes_metadata_through_unchanged_and_in_order():
    calls = [{"target": "f", "line": 1, "parameters_passed": ""}]
    chunk = TextChunker()._create_chunk("x", "t", "n", 1, 1, "python",
                                        calls=calls, signature="def f()").to_dict()
    assert list(chunk)[8:] == ["calls", "signature"]
    assert chunk["calls"] == calls and chunk["signature"] == "def f()"


def test_whitespace_only_differences_share_a_hash_id_not_a_content():
    one = Skelby()._create_chunk("x =  1", "block", "n", 1, 1, "python").to_dict()
    two = Skelby()._create_chunk("x =\t1\n", "block", "n", 1, 1, "python").to_dict()
    assert one["hash_id"] == two["hash_id"] == sha("x = 1")
    assert one["content"] != two["content"]


def test_hash_id_treats_every_str_isspace_character_as_whitespace():
    spaces = "\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2028\u2029\u3000"
    chunk = Skelby()._create_chunk(f"{spaces}a{spaces}b{spaces}", "block", "n", 1, 1,
                                   "python").to_dict()
    assert chunk["hash_id"] == sha("a b")


def test_token_count_counts_code_points_of_the_numbered_content():
    chunk = Skelby()._create_chunk("\u00e9\u00e9\u00e9\u00e9", "block", "n", 1, 1,
                                   "python").to_dict()
    assert chunk["content"] == "line:1 \u00e9\u00e9\u00e9\u00e9"
    assert chunk["token_count"] == int(11 * RATIO)


def test_create_chunk_truncates_float_line_numbers():
    chunk = Skelby()._create_chunk("a\nb", "block", "n", 2.9, -0.5, "python").to_dict()
    assert (chunk["start_line"], chunk["end_line"]) == (2, 0)
    assert type(chunk["start_line"]) is int
    assert chunk["content"] == "line:2 a line:3 b"


@pytest.mark.parametrize("key", ["hash_id", "content", "type", "name", "start_line",
                                 "end_line", "language", "token_count"])
def test_create_chunk_refuses_metadata_named_like_a_fixed_key(key):
    with pytest.raises(TypeError):
        Skelby()._create_chunk("x", "block", "n", 1, 1, "python", **{key: "dup"})


@pytest.mark.parametrize("arg, bad", [
    ("content", None), ("chunk_type", 1), ("name", b"n"), ("language", None),
    ("start_line", "1"), ("end_line", None),
])
def test_create_chunk_refuses_arguments_of_the_wrong_kind(arg, bad):
    args = dict(content="x", chunk_type="block", name="n", start_line=1, end_line=1,
                language="python")
    args[arg] = bad
    with pytest.raises(TypeError, match=arg):
        Skelby()._create_chunk(**args)


# ---- the text chunker ------------------------------------------------------------------


@pytest.mark.parametrize("content, path, name, end_line, numbered", [
    ("", "", "unknown", 0, ""),
    ("a\nb\n", "docs/readme.txt", "readme.txt", 2, "line:1 a line:2 b"),
    ("\n", "x", "x", 1, "line:1 "),
    ("a\rb", "dir/", "", 2, "line:1 a line:2 b"),
    ("a\x0cb", "plain", "plain", 2, "line:1 a line:2 b"),
    ("a\r\nb\x1ec\u2028d\x85", "C:\\x\\y.txt", "C:\\x\\y.txt", 4,
     "line:1 a line:2 b line:3 c line:4 d"),
    ("\n\nx", "a/b/c", "c", 3, "line:1  line:2  line:3 x"),
])
def test_text_chunker_makes_one_whole_file_chunk(content, path, name, end_line, numbered):
    chunk = text_chunk(content, path)
    assert chunk == {
        "hash_id": sha(" ".join(content.split())), "content": numbered, "type": "file",
        "name": name, "start_line": 1, "end_line": end_line, "language": "text",
        "token_count": int(len(numbered) * RATIO),
    }


def test_text_chunker_of_empty_text_hashes_empty_input():
    chunk = text_chunk("")
    assert chunk["hash_id"] == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    assert chunk["token_count"] == 0


def test_text_chunker_never_splits_a_long_file():
    content = "".join(f"line {i}\n\n" for i in range(500))
    chunk = text_chunk(content, "big.txt")
    assert chunk["end_line"] == 1000
    assert chunk["content"].startswith("line:1 line 0 line:2  line:3 line 1")


def test_text_chunker_takes_arguments_by_position_and_by_name():
    assert (TextChunker().chunk_file("a", "p")[0].to_dict()
            == TextChunker().chunk_file(content="a", file_path="p")[0].to_dict())
    assert TextChunker().chunk_file("a")[0].to_dict()["name"] == "unknown"


@pytest.mark.parametrize("chunker", [TextChunker, PythonChunker])
def test_chunk_file_refuses_non_text(chunker):
    with pytest.raises(TypeError, match="content"):
        chunker().chunk_file(None, "a.py")
    with pytest.raises(TypeError, match="content"):
        chunker().chunk_file(b"x = 1", "a.py")
    with pytest.raises(TypeError, match="file_path"):
        chunker().chunk_file("x = 1", None)


def test_the_module_loads_the_models_module():
    assert skelby.detect_language("a.py") == models.FileLanguage.PYTHON


# ---- file names the host decoded with surrogateescape ------------------------------------------


def test_paths_and_labels_with_lone_surrogates_pass_through():
    path = "data/b\udcffad.txt"
    assert detect_language(path) == "other"
    assert detect_language("x\udcff.py") == "python"
    assert text_chunk("a\n", path)["name"] == "b\udcffad.txt"
    chunk = Skelby()._create_chunk("x", "t\udcff", "n\udcff", 1, 1, "l\udcff").to_dict()
    assert (chunk["type"], chunk["name"], chunk["language"]) == ("t\udcff", "n\udcff", "l\udcff")


@pytest.mark.parametrize("call", [
    lambda: TextChunker().chunk_file("x = '\ud800'", "a.txt"),
    lambda: PythonChunker().chunk_file("x = '\ud800'", "a.py"),
    lambda: Skelby()._create_chunk("\ud800", "t", "n", 1, 1, "text"),
])
def test_source_text_with_a_lone_surrogate_cannot_be_hashed(call):
    with pytest.raises(UnicodeEncodeError):
        call()
