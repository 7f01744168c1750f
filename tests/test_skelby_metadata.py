"""skelby: signatures, parameters, return types, calls and imports of Python chunks."""
import ast
import textwrap

import pytest

import skelby_reference
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker


def chunks_of(source):
    return [c.to_dict() for c in PythonChunker().chunk_file(textwrap.dedent(source), "m.py")]


def first_def(source):
    return next(c for c in chunks_of(source) if c["type"] in ("function", "method", "class"))


def targets(calls):
    return [call["target"] for call in calls]


# ---- signatures, parameters and return types ---------------------------------------------


@pytest.mark.parametrize("source, signature, parameters, return_type", [
    ("def f(a, /, b: int = 1, *args, c, **kw) -> None:\n    pass\n",
     "def f(a, /, b: int=1, *args, c, **kw) -> None", [{"name": "b", "type": "int"}], "None"),
    ("def area(self) -> float:\n    return 1.0\n",
     "def area(self) -> float", [{"name": "self"}], "float"),
    ("async def fetch(url):\n    pass\n", "async def fetch(url)", [{"name": "url"}], ""),
    ("@property\ndef p(self):\n    pass\n", "@property", [{"name": "self"}], ""),
    ("@a.b(1,  2)\n@c\ndef p():\n    pass\n", "@a.b(1, 2)", [], ""),
    ("def  spread(a,\n           b :  'Node' ,\n           c = {'k':[1,2]}) ->  'Tree' :\n    pass\n",
     "def spread(a, b: 'Node', c={'k': [1, 2]}) -> 'Tree'",
     [{"name": "a"}, {"name": "b", "type": "'Node'"}, {"name": "c"}], "'Tree'"),
    ("def q(x: \"it's\", y: list[dict[str, int]] | None = None) -> tuple[int, ...]:\n    pass\n",
     "def q(x: \"it's\", y: list[dict[str, int]] | None=None) -> tuple[int, ...]",
     [{"name": "x", "type": "\"it's\""}, {"name": "y", "type": "list[dict[str, int]] | None"}],
     "tuple[int, ...]"),
    ("def k(*, a, b=2, **rest):\n    pass\n", "def k(*, a, b=2, **rest)", [], ""),
    ("def d(a=(yield), b=lambda: 0, c=-1, d=not x):\n    pass\n",
     "def d(a=(yield), b=lambda: 0, c=-1, d=not x)",
     [{"name": "a"}, {"name": "b"}, {"name": "c"}, {"name": "d"}], ""),
    ("class C(Base, metaclass=M):\n    def m(self): return g()\n", "", [], ""),
])
def test_definition_metadata(source, signature, parameters, return_type):
    chunk = first_def(source)
    assert chunk["signature"] == signature
    assert chunk["parameters"] == parameters
    assert chunk["return_type"] == return_type


# Syntax that only some hosts parse (type parameters and their defaults,
# type aliases, f-strings that nest quotes, hold backslashes or comments):
# where the host parses a source, every chunk and its metadata equal the
# host's ast-based rendering; where it does not, both give the text chunk.
NEWER_SYNTAX = [
    "def reveal_type[T](obj: T, /) -> T:\n    return obj\n",
    "def f[T: (int, str), U: Hashable, *Ts, **P](x: T, *a: *Ts, **k: P.kwargs) -> U:\n    return g(x)\n",
    "def f[T: bound(1) | None, U: lambda: 0](x=make()) -> list[T]:\n    pass\n",
    "async def fetch[R: Response](url: str) -> R:\n    return await get(url)\n",
    "@register(kind())\ndef handler[E: Event](event: E) -> None:\n    emit(event)\n",
    "@overload\nasync def a[T](x: T) -> T: ...\n",
    "class Box[T: Sized, *Ts, **P](Base[T], metaclass=Meta):\n"
    "    def get[S](self, s: S) -> T | S:\n        return cast(T, s)\n",
    "class Empty[T]:\n    pass\n",
    "type Alias = int\n",
    "type Pair[K, V: make_bound()] = tuple[K, call(V)]\nx = f(1)\n",
    "def outer():\n    type Inner[T] = list[make(T)]\n    return use(Inner)\n",
    "def f[T = int]():\n    pass\n",
    "def f[T: int = bool, U = make(T)]() -> U:\n    pass\n",
    "def f[*Ts = *tuple[int]](*a: *Ts):\n    pass\n",
    "def f[**P = [int, str]](c: Callable[P, int]):\n    pass\n",
    "class C[T = dict[str, make()], *Ts = *tuple[int, ...], **P = ...]:\n    def m(self): return k()\n",
    "def f(a=f\"{\"nested\" + 'quotes'}\", b=f\"{'\\n'.join(x)}\") -> f\"{x!r:>{w}}\":\n"
    "    return g(f\"{h(1)}\")\n",
    "def f(a=f\"{x # a comment\n}\", b=f\"{f\"{f\"{x}\"}\"}\"):\n    pass\n",
    "def f(a=f\"{x:{\"\\n\"}}\", b=f\"{x:\\\\}\"):\n    call(f\"{y!r:'\\\"}\", f\"{'\\x0c'}\")\n",
]


@pytest.mark.parametrize("source", NEWER_SYNTAX)
def test_newer_syntax_chunks_as_the_host_renders_it(source):
    assert chunks_of(source) == skelby_reference.python_chunks(source, "m.py")
    try:
        tree = ast.parse(source)
    except SyntaxError:
        return
    definitions = [n for n in ast.walk(tree) if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
    signatures = {c["signature"] for c in chunks_of(source) if c["type"] in ("function", "method")}
    assert signatures == {ast.unparse(d).split("\n")[0].rstrip(":") for d in definitions}


def host_signature(source):
    """The signature the host gives the module's first function: the first
    line of ast.unparse of the definition, or its name when that fails."""
    node = next(n for n in ast.parse(source).body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef)))
    try:
        return ast.unparse(node).split("\n")[0].rstrip(":")
    except Exception:
        return node.name


def host_unparse_fails(node):
    try:
        ast.unparse(node)
    except Exception:
        return True
    return False


@pytest.mark.parametrize("source", [
    # Strings inside an f-string's expression or format spec: some hosts
    # write them back with their raw line feed, so the header's rendering
    # spans lines; others escape the line feed.
    'def f(a=f\'\'\'{"""x\ny"""}\'\'\'):\n    pass\n',
    'def f(a=f\'\'\'{x:\n}\'\'\', b=1) -> f"""{y!r:\n>{w}}""":\n    pass\n',
])
def test_signature_stops_at_the_first_line_of_a_multi_line_rendering(source):
    signature = first_def(source)["signature"]
    assert signature == host_signature(source)
    assert "\n" not in signature and signature.startswith("def f(a=f")


HUGE_INT = "0x" + "f" * 5000
DEEP_EXPR = "+".join(["v"] * 400)


@pytest.mark.parametrize("body, fails_on_every_host", [
    # A form feed in a string inside an f-string's expression: a host whose
    # unparser must avoid backslashes there cannot write it back.
    ("return f\"{'\x0c'}\"", False),
    # An int whose decimal repr exceeds the host's limit on digits.
    (f"return {HUGE_INT}", True),
    # Nesting deeper than the host's unparser can recurse.
    (f"return {DEEP_EXPR}", True),
], ids=["fstring-form-feed", "huge-int", "deep-nesting"])
def test_signature_is_the_name_when_the_definition_cannot_be_rendered(body, fails_on_every_host):
    source = f"def broken(a):\n    {body}\n"
    definition = ast.parse(source).body[0]
    if fails_on_every_host:
        assert host_unparse_fails(definition)
    chunk = first_def(source)
    assert chunk["signature"] == host_signature(source)
    assert chunk["signature"] == ("broken" if host_unparse_fails(definition) else "def broken(a)")
    assert chunk["parameters"] == [{"name": "a"}]


def test_method_and_class_chunks_carry_all_five_metadata_keys():
    chunks = chunks_of("""\
        class A:
            def m(self, x: int) -> str:
                return str(x)
            y = 1
        """)
    for chunk in chunks:
        keys = list(chunk)[8:]
        if chunk["type"] in ("class", "method"):
            assert keys == ["signature", "parameters", "return_type", "calls", "external_imports"]
        else:
            assert keys == ["calls", "external_imports"]


# ---- calls ---------------------------------------------------------------------------------


def test_calls_come_in_breadth_first_order():
    chunk = first_def("""\
        def f():
            x = g(h(1))
            k()
        """)
    assert targets(chunk["calls"]) == ["g", "k", "h"]


def test_calls_of_decorators_defaults_annotations_and_body():
    chunk = first_def("""\
        @deco(a())
        def f(x=d1(), *, y=d2(), z: ann()=None) -> ret():
            body()
        """)
    assert targets(chunk["calls"]) == ["deco", "ret", "d2", "d1", "body", "a", "ann"]


def test_call_record_fields():
    chunk = first_def("""\
        def f():
            obj.method(*items, key=v, **extra)
            plain()
            g(1,
              'two', x=[3])
        """)
    assert chunk["calls"] == [
        {"target": "obj.method", "line": 2, "parameters_passed": "*items, key=v"},
        {"target": "plain", "line": 3, "parameters_passed": ""},
        {"target": "g", "line": 4, "parameters_passed": "1, 'two', x=[3]"},
    ]


@pytest.mark.parametrize("expr, expected", [
    ("f()()", [("f()", ""), ("f", "")]),
    ("(lambda x: x)(1)", [("lambda x: x", "1")]),
    ("(a or b)(c)", [("a or b", "c")]),
    ("x[1](2)", [("x[1]", "2")]),
    ("(1).real()", [("1 .real", "")]),
    ("f(*a, *b, c=1, **d, e=2)", [("f", "*a, *b, c=1, e=2")]),
    ("f(x for x in y)", [("f", "(x for x in y)")]),
    ("f(f'{a()!r:>{w}}')", [("f", "f'{a()!r:>{w}}'"), ("a", "")]),
])
def test_call_renderings(expr, expected):
    chunk = first_def(f"def g():\n    {expr}\n")
    assert [(c["target"], c["parameters_passed"]) for c in chunk["calls"]] == expected


def test_class_calls_include_the_calls_of_its_methods():
    chunk = first_def("""\
        class A(make_base()):
            x = setup()
            def m(self):
                return helper()
        """)
    assert targets(chunk["calls"]) == ["make_base", "setup", "helper"]


def test_a_call_that_cannot_be_rendered_is_left_out():
    source = ("def f():\n"
              "    ok(1)\n"
              "    fstring(f\"{'\x0c'}\")\n"  # fails where f-string expressions must avoid backslashes
              f"    huge({HUGE_INT})\n"
              f"    deep(x={DEEP_EXPR})\n"
              "    also()\n")

    def renders(call):
        return not any(host_unparse_fails(part)
                       for part in [call.func, *call.args, *(k.value for k in call.keywords)])

    calls = [n for n in ast.walk(ast.parse(source)) if isinstance(n, ast.Call)]
    got = targets(first_def(source)["calls"])
    assert got == [ast.unparse(call.func) for call in calls if renders(call)]
    assert got[0] == "ok" and got[-1] == "also" and "huge" not in got and "deep" not in got


# ---- external imports ----------------------------------------------------------------------


def test_external_imports_of_the_module():
    chunks = chunks_of("""\
        import os.path as p
        from a.b import c
        from . import d
        from .e import f
        import os
        def g():
            import json
            from ..x import y
        """)
    assert {tuple(c["external_imports"]) for c in chunks} == {("a", "json", "os")}


def test_external_imports_are_sorted_by_code_point_and_shared_by_every_chunk():
    chunks = PythonChunker().chunk_file(textwrap.dedent("""\
        import zeta, _private, Alpha
        try:
            import beta.sub
        except ImportError:
            from __future__ import annotations
        class K:
            def m(self):
                import Zed
        """), "m.py")
    lists = [c.to_dict()["external_imports"] for c in chunks]
    assert lists[0] == ["Alpha", "Zed", "__future__", "_private", "beta", "zeta"]
    assert all(lst == lists[0] for lst in lists)


def test_an_int_too_long_to_write_in_decimal_fails_its_renderings():
    # A hex literal of 5000 digits parses, but its decimal repr exceeds the
    # host's limit on int-to-str digits: every rendering that holds it fails.
    huge = "0x" + "f" * 5000
    chunks = chunks_of(f"""\
        def body_only(a=1):
            return {huge}
        def header(a={huge}) -> int:
            g({huge}, 1)
            h(x={huge})
            k()
        def small(a=2**64):
            return 2**64 + {2**70}
        """)
    by_name = {c["name"]: c for c in chunks}
    assert by_name["body_only"]["signature"] == "body_only"
    assert by_name["header"]["signature"] == "header"
    assert by_name["header"]["return_type"] == "int"
    assert targets(by_name["header"]["calls"]) == ["k"]
    assert by_name["small"]["signature"] == "def small(a=2 ** 64)"
