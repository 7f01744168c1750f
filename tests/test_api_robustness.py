"""No argument, however wrong, may crash the host.

Every public function, constructor, method and property of the engine's
modules is called with a table of wrong and hostile arguments, one parameter
at a time while the others get plausible values. Each call must return or
raise an ordinary Exception; a segfault, an abort, a SystemError, a
BaseException that is not an Exception, or a C++ library message leaking
through as RuntimeError fails the test.

The sweep runs in a child interpreter (this file, run as a script), so a
crash is reported with the call that caused it instead of killing pytest.
"""

import ast
import contextlib
import enum
import importlib
import inspect
import json
import math
import os
import re
import socket
import subprocess
import sys

import pytest

# The search self-check (quarrin_mcp.nimbrel.sorvik) is left out: loading it
# runs it, writing and removing a folder of the working directory, and it has
# no member to call.
MODULES = (
    "quarrin_mcp.nimbrel_coding.skelby",
    "quarrin_mcp.nimbrel_coding.corvane",
    "quarrin_mcp.nimbrel_coding.ribwork",
    "quarrin_mcp.nimbrel_coding.fennick",
    "quarrin_mcp.nimbrel.embedding",
    "quarrin_mcp.nimbrel.ostrel",
    "quarrin_mcp.nimbrel_coding.vontar",
    "quarrin_mcp.nimbrel_coding.quenlo",
    "quarrin_mcp.nimbrel_coding.brovak",
    "quarrin_mcp.nimbrel.vesker",
    "quarrin_mcp.nimbrel.dravik",
    "quarrin_mcp.nimbrel.hurlen",
    "quarrin_mcp.nimbrel.plenth",
    "quarrin_mcp.nimbrel.zindle",
    "quarrin_mcp.nimbrel_coding.tamsel",
)

# Private helpers that callers outside the class use, swept like public ones.
PRIVATE_SWEPT = {
    "Brovak": ("_enrich_keywords", "_prepare_embedding_text", "_generate_qa_hints"),
    "LocalDravik": ("_get_agent_path", "_ensure_agent", "_load_agent_data", "_save_agent_data", "_log_activity"),
    "LocalPlenth": ("_create_node", "_memories_to_nodes", "_documents_to_nodes", "_checkpoints_to_nodes",
                    "_logs_to_nodes"),
}

SHA = "0" * 64


class RaisingStr:
    """An object whose str() and repr() themselves fail."""

    def __str__(self):
        raise RuntimeError("__str__ refuses")

    def __repr__(self):
        raise RuntimeError("__repr__ refuses")

    def __fspath__(self):
        raise RuntimeError("__fspath__ refuses")


class RaisingIndex:
    """An object that claims to be an integer and fails when asked for it."""

    def __index__(self):
        raise RuntimeError("__index__ refuses")

    def __float__(self):
        raise RuntimeError("__float__ refuses")


class StrSubclass(str):
    pass


class ListSubclass(list):
    def __iter__(self):
        raise RuntimeError("__iter__ refuses")

    def __len__(self):
        raise RuntimeError("__len__ refuses")


class DictSubclass(dict):
    def items(self):
        raise RuntimeError("items refuses")

    def keys(self):
        raise RuntimeError("keys refuses")


def _deep_list(depth):
    root = current = []
    for _ in range(depth):
        nxt = []
        current.append(nxt)
        current = nxt
    return root


def _deep_dict(depth):
    root = current = {}
    for _ in range(depth):
        nxt = {}
        current["k"] = nxt
        current = nxt
    return root


def _self_list():
    x = []
    x.append(x)
    return x


def _self_dict():
    x = {}
    x["self"] = x
    return x


class ToDictRaises:
    def to_dict(self):
        raise RuntimeError("to_dict refuses")


class ToDictNotADict:
    def to_dict(self):
        return ["not", "a", "dict"]


def _hostile_chunks():
    from quarrin_mcp.nimbrel_coding.models import CodeChunk

    wrong_fields = CodeChunk(hash_id="\ud800", content=RaisingStr(), type=None, name=b"x",
                             start_line=2**70, end_line=-5, language=5, token_count=math.nan,
                             calls=[{"target": None, "line": "x"}, None], parameters=[None, 5],
                             signature=RaisingStr(), return_type=2.5, external_imports=[b"x"])
    reversed_lines = CodeChunk(hash_id=SHA, content="line:1 x = 1", type="function", name="",
                               start_line=10, end_line=1, language="python", token_count=-1)
    return [
        ("chunk-wrong-fields", [wrong_fields]),
        ("chunk-reversed-lines", [reversed_lines, reversed_lines]),
        ("chunk-to_dict-raises", [ToDictRaises()]),
        ("chunk-to_dict-not-a-dict", [ToDictNotADict()]),
        ("chunk-dict-wrong-fields", [{"hash_id": SHA, "content": "x", "start_line": 2**70,
                                      "end_line": math.inf, "token_count": -1,
                                      "calls": _deep_list(50_000)}]),
        ("chunk-alone", wrong_fields),
    ]


def hostile_values():
    """(label, value) pairs: each is wrong or hostile for some parameter."""
    return _hostile_chunks() + [
        ("record-wrong-fields", {
            "content": 5, "memory_type": None, "importance": "high", "tags": "abc",
            "keywords": [1], "persons": None, "metadata": [], "created_at": 2**70,
            "entries": [{"mode": None, "sha": 5}, None], "tree_sha": 5, "parents": "abc",
            "stats": [], "timestamp": math.nan, "sha": "\ud800", "type": "blob",
            "data": {"x": b"y"}, "message": None, "author": 1, "agent_id": [],
        }),
        ("source-deep-calls", "def g():\n    return f" + "(x)" * 300 + "\n"),
        ("source-bad-syntax", "def f(:\n  \x00 return\n\tclass"),
        ("source-crlf-bom", "\ufeffclass C:\r\n    def m(self):\r\n        pass\r\n"),
        ("None", None),
        ("True", True),
        ("0", 0),
        ("-1", -1),
        ("-2**31", -(2**31)),
        ("2**62", 2**62),  # fits 64 bits, too many elements for any container
        ("2**63", 2**63),
        ("2**70", 2**70),
        ("-2**70", -(2**70)),
        ("1.5", 1.5),
        ("-0.5", -0.5),
        ("nan", math.nan),
        ("inf", math.inf),
        ("-inf", -math.inf),
        ("1e308", 1e308),
        ("bytes", b"bytes\xff"),
        ("bytearray", bytearray(b"abc")),
        ("tuple", (1, "a")),
        ("dict", {"a": 1}),
        ("dict-int-keys", {1: 2, None: 3}),
        ("dict-hostile-values", {"content": RaisingStr(), "sha": math.nan, "\ud800": 1}),
        ("dict-subclass-raising", DictSubclass(a=1)),
        ("list-mixed", [None, 1, b"x", 2.5, {}]),
        ("list-nested", [[]]),
        ("list-surrogates", ["\ud800", "a\x00b"]),
        ("list-subclass-raising", ListSubclass([1])),
        ("list-floats-hostile", [math.nan, math.inf, -math.inf, 1e308]),
        ("list-huge-ints", [2**70, -(2**70)]),
        ("list-deep", _deep_list(100_000)),
        ("dict-deep", _deep_dict(100_000)),
        ("list-self", _self_list()),
        ("dict-self", _self_dict()),
        ("empty-str", ""),
        ("NUL-str", "a\x00b"),
        ("lone-surrogate", "\ud800"),
        ("surrogate-in-text", "abc\udcffdef"),
        ("long-str", "x" * 200_000),
        # Deep enough to stress path handling, shallow enough for rmtree.
        ("deep-path", "a/" * 200),
        ("dot-dot", "../../etc/passwd"),
        ("slash", "/"),
        ("non-ascii", "\u00e9\U0001f600"),
        ("str-subclass", StrSubclass("abc")),
        ("raising-str", RaisingStr()),
        ("raising-index", RaisingIndex()),
        ("object", object()),
        ("type", int),
        ("function", len),
    ]


@contextlib.contextmanager
def _closed_loopback_url():
    """A loopback URL where nothing listens, for the with-block: its port
    stays bound but never listens, so a connection there is refused and no
    other process (another run's service) can take the port meanwhile."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        yield f"http://127.0.0.1:{s.getsockname()[1]}/nothing-listens"


_SIG = re.compile(r"^\s*(\w+)\((.*)\)\s*->")
_PARAM = re.compile(r"(\w+): [^=,]+?(?: = ([^,]+))?(?:, |$)")


def parameters(func):
    """(name, default-or-missing) for each parameter but self, from pybind11's
    signature line."""
    if inspect.isclass(func):
        func = func.__init__
    doc = getattr(func, "__doc__", None) or ""
    first = doc.strip().splitlines()[0] if doc.strip() else ""
    match = _SIG.match(first)
    if not match:
        return None
    out = []
    for name, default in _PARAM.findall(match.group(2)):
        if name == "self":
            continue
        if default:
            try:
                value = ast.literal_eval(default.strip())
            except (ValueError, SyntaxError):
                value = None
            out.append((name, value, True))
        else:
            out.append((name, None, False))
    return out


def _keyword_only(func):
    """True when pybind11's signature line marks every parameter keyword-only."""
    doc = getattr(func, "__doc__", None) or ""
    first = doc.strip().splitlines()[0] if doc.strip() else ""
    return ", *," in first or first.split("(", 1)[-1].startswith("*,")


def _short(value):
    try:
        text = repr(value)
    except Exception:
        text = f"<{type(value).__name__} with failing repr>"
    return text if len(text) <= 80 else text[:77] + "..."


# C++ library text that must never reach Python: it means an exception of the
# standard library or of pybind11 escaped untranslated.
_LEAK = re.compile(
    r"std::|basic_string|vector::|map::at|stoi|stol|stod|bad_|out_of_range|length_error|"
    r"Unable to cast|nlohmann|json\.exception|invalid_argument|"
    r"Caught an unknown exception|unknown exception"
)

# Text of the C++ or pybind11 libraries, in whatever exception type it comes:
# the engine's own message belongs there instead.
_CXX_TEXT = re.compile(r"std::|max_size\(\)|basic_string|vector::|nlohmann|Unable to cast|unknown exception")


class Sweep:
    def __init__(self, root):
        self.root = root
        self.url = os.environ["REMOTE_EMBEDDING_URL"]
        self.problems = []
        self.calls = 0
        self.counter = 0

    # ---- plausible values ------------------------------------------------

    def fresh_root(self):
        self.counter += 1
        return os.path.join(self.root, f"r{self.counter}")

    def plausible(self, mod, owner, func, name, default, has_default):
        em = sys.modules.get("quarrin_mcp.nimbrel.embedding")
        os_mod = sys.modules.get("quarrin_mcp.nimbrel.ostrel")
        blob_dict = None
        table = {
            "content": "def f(x):\n    return x\n\nclass C:\n    def m(self):\n        return f(1)\n",
            "file_path": "pkg/a.py",
            "language": "python",
            "agent_id": "agent-1",
            "module_name": "os",
            "symbol": "f",
            "hash_id": SHA,
            "chunk_data": self.chunks()[0],
            "chunks": self.chunks(),
            "days_threshold": 7,
            "limit": 5,
            "offset": 0,
            "session_id": "s1",
            "action": "read",
            "tokens": 10,
            "key": "k",
            "value": "v",
            "prefix": "k",
            "skeleton": {"symbols": []},
            "data": [1.0, 2.0],
            "a": [1.0, 0.0],
            "b": [0.0, 1.0],
            "v": [3.0, 4.0],
            "size": 3,
            "query_vec": [1.0, 0.0],
            "doc_vecs": [[1.0, 0.0]],
            "vec1": [1.0, 0.0],
            "vec2": [0.0, 1.0],
            "text": "hello",
            "texts": ["hello", "world"],
            "max_workers": 2,
            "cache_path": os.path.join(self.root, "embedding-cache.json"),
            "api_url": self.url,
            "api_key": None,
            "model_name": "m",
            "dimension": 8,
            "timeout": 1,
            "cache_embeddings": False,
            "vectors": [[1.0], [2.0]],
            "vector": [1.0, 2.0],
            "hash_ids": [SHA, "absent"],
            "entries": None,
            "path": "p",
            "memory_type": "episodic",
            "importance": 0.5,
            "tags": ["t"],
            "keywords": ["k"],
            "persons": ["p"],
            "metadata": {"m": 1},
            "created_at": None,
            "tree_sha": SHA,
            "message": "m",
            "author": "a",
            "parents": None,
            "timestamp": None,
            "stats": None,
            "mode": "100644",
            "sha": SHA,
            "sha_a": SHA,
            "sha_b": SHA,
            "name": "main",
            "from_sha": None,
            "ref_or_sha": "main",
            "symbolic": True,
            "ref_path": "refs/heads/x",
            "obj_data": {"type": "blob"},
            "query": "hello",
            "root_path": self.fresh_root(),
            "virtual_path": "files/python/x_a.py",
            "parts": ["files", "python"],
            "contexts": [{"id": "abcdef01", "file_name": "a.py", "language": "python"}],
            "base_path": "files/python",
            "commit_sha": SHA,
            "context_id": "abcdef01",
            "content_summary": "s",
            "is_dir": True,
        }
        if em is not None:
            for vec_name in ("a", "b", "v", "vec1", "vec2", "query_vec"):
                if owner is not None and owner.__name__ in ("RemoteEmbeddingClient",) or func in (
                    "vector_dot", "vector_norm") or (owner is not None and owner.__name__ == "PlainVector"
                                                     and func in ("dot", "norm")):
                    table[vec_name] = em.PlainVector(table[vec_name])
            if owner is not None and owner.__name__ == "RemoteEmbeddingClient":
                table["doc_vecs"] = [em.PlainVector([1.0, 0.0])]
            if func == "stack_vectors":
                table["vectors"] = [em.PlainVector([1.0]), em.PlainVector([2.0])]
            if func in ("get_embedding", "get_embeddings"):
                table["client"] = self.embedding_client(em)
        if os_mod is not None:
            blob = os_mod.MemoryBlob("c")
            blob_dict = blob.to_dict()
            table["blob"] = blob
            table["tree"] = os_mod.CognitiveTree()
            table["commit"] = os_mod.MemoryCommit(SHA, "m", "a", "agent")
            table["entry"] = os_mod.TreeEntry("100644", SHA, "p", "p")
            if func == "from_dict" and owner is not None:
                table["data"] = {
                    "MemoryBlob": blob_dict,
                    "CognitiveTree": os_mod.CognitiveTree().to_dict(),
                    "MemoryCommit": table["commit"].to_dict(),
                }.get(owner.__name__, {})
            if owner is not None and owner.__name__ == "MemoryDAG" and func == "search":
                table["memory_type"] = None
        hu = sys.modules.get("quarrin_mcp.nimbrel.hurlen")
        if hu is not None:
            table["vesker"] = hu.LocalVesker(self.fresh_root())
            table["vesker"]._save_vectors("agent-1", {"m1": [1.0, 0.0], "m2": [0.0, 1.0]})
            table["config"] = hu.RetrievalConfig(enable_reflection=True)
            table["query"] = "What did Ann decide about hello last week?"
        if owner is not None and owner.__name__ in ("LocalVesker", "Hurlen"):
            table["memories"] = [
                {"id": "m1", "content": "hello world", "keywords": ["hello"], "topic": "greeting",
                 "persons": ["Ann"], "importance": 0.5, "created_at": "2026-12-10T10:00:00Z"},
                {"id": "m2", "lossless_restatement": "the world says hello", "content": "x"},
            ]
            table["entries"] = table["memories"]
            table["entry_id"] = "m1"
            if em is not None:
                table["vector"] = em.PlainVector([1.0, 0.0])
        if owner is not None and owner.__name__ == "Quenlo":
            # A retriever over seeded stores, so searches reach stored chunks.
            from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
            from quarrin_mcp.nimbrel_coding.vontar import Vontar

            root = self.fresh_root()
            store, vesker = CodingContextStore(root), Vontar(root)
            self.seed("CodingContextStore", store)
            self.seed("Vontar", vesker)
            table.update({"store": store, "vesker": vesker, "embedding_client": None, "top_k": 5,
                          "hybrid_alpha": 0.55, "file_paths_filter": ["pkg/a.py"],
                          "query": "where is f called in a.py line 3 /api/x"})
        if owner is not None and owner.__name__ == "Fennick":
            from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore

            table["store"] = CodingContextStore(root_path=self.fresh_root())
            table["path"] = "files/python"
            table["metadata"] = {"keywords": ["k"], "session_id": "s1"}
        if owner is not None and owner.__name__ == "LocalPlenth":
            from quarrin_mcp.nimbrel.dravik import LocalDravik

            table["store"] = LocalDravik(self.fresh_root(), enable_vectors=False)
            table["agent_id"] = "agent-1"
            table["virtual_path"] = "documents/knowledge/notes.md"
            table["path"] = "context/episodic"
            table["folder_type"] = sys.modules["quarrin_mcp.nimbrel.plenth"].FolderType.KNOWLEDGE
            table["actor"], table["action"] = "user", "delete"
            record = {"id": "1a2b3c4d-0", "created_at": "2024-01-15T10:30:45", "content": "c", "metadata": {"a": 1}}
            for kind in ("memories", "documents", "checkpoints", "logs"):
                table[kind] = [record]
        if owner is not None and owner.__name__ == "Brovak":
            from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
            from quarrin_mcp.nimbrel_coding.vontar import Vontar

            root = self.fresh_root()
            table["store"] = CodingContextStore(root)
            table["vesker"] = Vontar(root)
            table["chunk"] = self.chunks()[0].to_dict()
        if owner is not None and owner.__name__ in ("CodingContextStore", "Brovak", "Tamsel"):
            # The store, the builder and the code context API take chunks in
            # their map form.
            table["chunks"] = [c.to_dict() for c in table["chunks"]]
            table["chunk_data"] = table["chunk_data"].to_dict()
        if name in table:
            return table[name]
        if has_default:
            return default
        return "x"

    def chunks(self):
        """The chunker's own output for a small source file."""
        from quarrin_mcp.nimbrel_coding.skelby import PythonChunker

        return PythonChunker().chunk_file(
            "import os\n\ndef f(x):\n    return os.path.join(x)\n\nclass C:\n"
            "    def m(self):\n        return f(1)\n", "pkg/a.py")

    def embedding_client(self, em):
        return em.RemoteEmbeddingClient(api_url=self.url, timeout=1, cache_embeddings=False,
                                        cache_path=os.path.join(self.root, "client-cache.json"))

    # ---- instances -------------------------------------------------------

    def instances(self, mod):
        """A plausible instance of each class of the module."""
        out = {}
        for cname, cls in self.classes(mod):
            params = parameters(cls.__init__) or []
            args = [self.plausible(mod, cls, "__init__", n, d, h) for n, d, h in params]
            try:
                out[cname] = cls(*args)
                self.seed(cname, out[cname])
            except Exception as e:  # noqa: BLE001 - reported, and the sweep goes on
                self.problems.append(f"cannot build a plausible {cname}({_short(args)}): {e!r}")
        return out

    def seed(self, cname, obj):
        """Give a store something to find, so hostile arguments reach past the
        empty-store answers."""
        if cname == "CodingContextStore":
            obj.store_file_chunks("agent-1", "pkg/a.py", [c.to_dict() for c in self.chunks()])
            obj.record_session_activity("agent-1", "s1", "read", "pkg/a.py", 10)
        elif cname == "Vontar":
            obj.add_vector_raw("agent-1", SHA, [0.6, 0.8])
        elif cname == "Fennick":
            context_id = obj.write_file("agent-1", "files/python/a.py", "def f():\n    return 1\n")
            obj.commit_snapshot("agent-1")
            obj.store.record_session_activity("agent-1", "s1", "read", "pkg/a.py", 10)
            self.fennick_id = context_id
        elif cname == "LocalPlenth":
            obj.write_file("agent-1", "context/episodic", "remember this", {"k": "v"})
            obj.write_file("agent-1", "documents/knowledge/notes.md", "# notes")
        elif cname == "MemoryDAG":
            obj.add("first memory", "episodic", 0.5, ["t"])
            obj.commit("first")
            obj.branch("main")
            obj.tag("v1")
        elif cname == "LocalVesker":
            obj._save_vectors("agent-1", {"m1": [1.0, 0.0], "m2": [0.0, 1.0]})
        elif cname == "Ostrel":
            from quarrin_mcp.nimbrel.ostrel import MemoryBlob

            obj.store_blob(MemoryBlob("c"))

    @staticmethod
    def classes(mod):
        for cname, cls in sorted(vars(mod).items()):
            if cname.startswith("_") or not inspect.isclass(cls):
                continue
            if issubclass(cls, BaseException) or cls.__module__ != mod.__name__:
                continue
            if issubclass(cls, (str, enum.Enum)):  # enumerations: nothing to call
                continue
            yield cname, cls

    # ---- calls -----------------------------------------------------------

    def call(self, label, func, args):
        self.calls += 1
        # Announce the call first, so a crash leaves it as the last line.
        print(f"CALL {label}", flush=True)
        try:
            func(*args)
        except Exception as e:  # noqa: BLE001 - the point of the sweep
            self.check_exception(label, e)
        except BaseException as e:  # noqa: BLE001
            self.problems.append(f"{label}: non-Exception escape {type(e).__name__}: {_short(str(e))}")

    def check_exception(self, label, e):
        if isinstance(e, SystemError):
            self.problems.append(f"{label}: SystemError: {_short(str(e))}")
            return
        try:
            text = str(e)
        except Exception:  # noqa: BLE001
            text = ""
        if type(e) is RuntimeError and _LEAK.search(text) and "refuses" not in text:
            self.problems.append(f"{label}: C++ error leaked as RuntimeError: {_short(text)}")
        elif _CXX_TEXT.search(text):
            self.problems.append(f"{label}: C++ library text in {type(e).__name__}: {_short(text)}")

    def sweep_callable(self, mod, owner, fname, func, bound_label):
        params = parameters(func)
        if params is None:
            self.problems.append(f"{bound_label}: no signature to sweep")
            return
        if not params:
            self.call(f"{bound_label}()", func, [])
            return
        for i, (pname, _, _) in enumerate(params):
            for vlabel, value in hostile_values():
                args = [value if j == i else self.plausible(mod, owner, fname, n, d, h)
                        for j, (n, d, h) in enumerate(params)]
                if _keyword_only(func):
                    names = [n for n, _, _ in params]
                    self.call(f"{bound_label}({pname}={vlabel})",
                              lambda *a, _f=func, _n=names: _f(**dict(zip(_n, a))), args)
                else:
                    self.call(f"{bound_label}({pname}={vlabel})", func, args)

    def run_module(self, name):
        mod = importlib.import_module(name)
        for fname, func in sorted(vars(mod).items()):
            if fname.startswith("_") or inspect.isclass(func) or not callable(func):
                continue
            self.sweep_callable(mod, None, fname, func, f"{name}.{fname}")

        for cname, cls in self.classes(mod):
            self.sweep_callable(mod, cls, "__init__", cls, f"{cname}")

        instances = self.instances(mod)
        for cname, cls in self.classes(mod):
            obj = instances.get(cname)
            for attr in sorted(dir(cls)):
                if attr.startswith("_") and attr not in PRIVATE_SWEPT.get(cname, ()):
                    continue
                raw = inspect.getattr_static(cls, attr)
                label = f"{cname}.{attr}"
                if isinstance(raw, property):
                    if obj is not None:
                        self.call(f"{label} (get)", getattr, [obj, attr])
                        for vlabel, value in hostile_values()[:6]:
                            self.call(f"{label} (set {vlabel})", setattr, [obj, attr, value])
                    continue
                if isinstance(raw, staticmethod) or type(raw).__name__ == "builtin_function_or_method":
                    self.sweep_callable(mod, cls, attr, getattr(cls, attr), label)
                    continue
                if obj is not None and callable(getattr(obj, attr, None)):
                    self.sweep_callable(mod, cls, attr, getattr(obj, attr), label)


def run_sweep(module_name, root):
    sweep = Sweep(root)
    sweep.run_module(module_name)
    print("RESULT " + json.dumps({"calls": sweep.calls, "problems": sweep.problems}), flush=True)


def _child_env(root, embedding_url):
    env = dict(os.environ)
    for name in ("EMBEDDING_API_URL", "QUARRIN_API_URL", "EMBEDDING_API_KEY", "QUARRIN_API_KEY",
                 "HF_TOKEN", "REMOTE_EMBEDDING_DIMENSION", "http_proxy", "https_proxy", "all_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    env["REMOTE_EMBEDDING_URL"] = embedding_url
    env["HOME"] = root  # nothing of the sweep lands in the real home folder
    # The package tree the tests import, which need not be the source tree's
    # (a build for another interpreter keeps its own copy).
    import quarrin_mcp
    python_dir = os.path.dirname(os.path.dirname(os.path.abspath(quarrin_mcp.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([python_dir, os.path.dirname(os.path.abspath(__file__))]
                                        + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    env["PYTHONFAULTHANDLER"] = "1"
    return env


@pytest.mark.parametrize("module_name", MODULES)
def test_no_argument_crashes_the_host(module_name, tmp_path):
    root = tmp_path / "sweep"
    # Relative roots such as "../../etc/passwd" resolve from here and stay
    # inside the sweep's folder.
    cwd = root / "w" / "d"
    cwd.mkdir(parents=True)
    with _closed_loopback_url() as embedding_url:
        proc = subprocess.run(
            [sys.executable, os.path.abspath(__file__), module_name, str(root)],
            cwd=cwd, env=_child_env(str(root), embedding_url), capture_output=True, text=True,
            errors="replace", timeout=300,
        )
    lines = proc.stdout.splitlines()
    result = next((json.loads(line[7:]) for line in reversed(lines) if line.startswith("RESULT ")), None)
    if proc.returncode != 0 or result is None:
        last = next((line for line in reversed(lines) if line.startswith("CALL ")), "(no call yet)")
        pytest.fail(
            f"the sweep of {module_name} died (exit {proc.returncode}) at {last}\n"
            f"stderr tail:\n{proc.stderr[-3000:]}"
        )
    assert result["calls"] > 0
    # An error swallowed where it cannot be raised (a destructor, a worker
    # thread, a callback) shows only here.
    for sign in ("terminate called", "Exception ignored", "Fatal Python error"):
        assert sign not in proc.stderr, proc.stderr[-3000:]
    assert result["problems"] == [], "\n".join(result["problems"])


@pytest.mark.parametrize("make", ["zeros_vector", "PlainVector.zeros"])
def test_zeros_beyond_any_allocation_is_memory_error(make):
    # The host's `[0.0] * n` answer, not the C++ library's length message.
    from quarrin_mcp.nimbrel import embedding

    func = embedding.zeros_vector if make == "zeros_vector" else embedding.PlainVector.zeros
    with pytest.raises(MemoryError):
        func(2**62)


if __name__ == "__main__":
    sys.setrecursionlimit(10_000)
    run_sweep(sys.argv[1], sys.argv[2])
