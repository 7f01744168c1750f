"""skelby against a plain Python chunker built on the host's ast module: the
same chunks, metadata and order on the standard library and on generated code."""
import os
import sysconfig

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import skelby_reference
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker

# The running host's own standard library: the code its parser and unparser
# were written for.
STDLIB = sysconfig.get_paths()["stdlib"]
# Installed packages may sit inside it; they are not the standard library.
PACKAGE_FOLDERS = {"site-packages", "dist-packages"}


def chunked(source, path="m.py"):
    return [c.to_dict() for c in PythonChunker().chunk_file(source, path)]


def read_as_indexed(path):
    # As the code context API reads files: UTF-8 with undecodable bytes
    # replaced, universal newlines.
    with open(path, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def stdlib_files():
    found = []
    for root, dirs, files in os.walk(STDLIB):
        dirs[:] = sorted(d for d in dirs if d not in PACKAGE_FOLDERS)
        found.extend(os.path.join(root, name) for name in sorted(files) if name.endswith(".py"))
    return found


@pytest.mark.filterwarnings("ignore::SyntaxWarning", "ignore::DeprecationWarning")
def test_standard_library_matches_the_reference_and_stays_inside_each_file():
    assert os.path.isfile(os.path.join(STDLIB, "typing.py")), f"no standard library at {STDLIB}"
    files = stdlib_files()
    assert len(files) > 100
    for path in files:
        source = read_as_indexed(path)
        got = chunked(source, path)
        assert got == skelby_reference.python_chunks(source, path), path
        line_count = len(source.splitlines())
        for chunk in got:
            assert 1 <= chunk["start_line"] <= max(chunk["end_line"], 1) <= max(line_count, 1), path


# ---- generated expressions: renderings must equal the host's unparser -----------------------

NAMES = st.sampled_from(["a", "b", "obj", "f", "self", "x1", "名"])
CONSTANTS = st.one_of(
    st.integers(-5, 10**20).map(str),
    st.sampled_from(["1.5", "1e400", "-0.0", "2j", "1e400j", "0x1F", "1_000", "True", "None",
                     "...", "b'\\x00by'", "u'u'", "r'\\d'", "'it''s'", '"say \\"hi\\""',
                     "'\\t\\n\\x7f\\u2028é'", "'''tri\nple'''", "f'{a}'", "f'{a!r:>{b}}x'",
                     "f\"{'q'}\"", "f'{{}}'", "f'{a=}'", "'a' 'b'", "f'{x:%H}'"]),
    st.text(alphabet="ab'\"\\\n\t é\x00", max_size=5).map(repr),
)
UNARY = st.sampled_from(["-", "+", "~", "not "])
BINARY = st.sampled_from(["+", "-", "*", "@", "/", "%", "//", "**", "<<", ">>", "|", "^", "&",
                          "and", "or", "==", "!=", "<", "<=", ">", ">=", "is", "is not", "in",
                          "not in"])


def _compound(inner):
    paren = inner.map(lambda e: f"({e})")
    return st.one_of(
        st.tuples(UNARY, paren).map(lambda t: f"{t[0]}{t[1]}"),
        st.tuples(paren, BINARY, paren).map(lambda t: f"{t[0]} {t[1]} {t[2]}"),
        st.tuples(paren, paren, paren).map(lambda t: f"{t[0]} if {t[1]} else {t[2]}"),
        st.tuples(paren, NAMES).map(lambda t: f"{t[0]}.{t[1]}"),
        st.tuples(paren, st.lists(inner, max_size=3)).map(lambda t: f"{t[0]}({', '.join(t[1])})"),
        st.tuples(paren, inner, NAMES).map(lambda t: f"{t[0]}({t[1]}, {t[2]}=({t[1]}))"),
        st.tuples(paren, paren).map(lambda t: f"{t[0]}(*{t[1]}, **{t[1]})"),
        st.tuples(paren, st.lists(inner, min_size=1, max_size=3)).map(
            lambda t: f"{t[0]}[{', '.join(t[1])}]"),
        st.tuples(paren, inner).map(lambda t: f"{t[0]}[{t[1]},]"),
        st.tuples(paren, paren, paren).map(lambda t: f"{t[0]}[{t[1]}:{t[2]}:]"),
        st.tuples(paren, paren).map(lambda t: f"{t[0]}[::{t[1]}]"),
        st.lists(inner, max_size=3).map(lambda es: f"[{', '.join(es)}]"),
        st.lists(inner, max_size=3).map(lambda es: f"({', '.join(es)}{',' if len(es) == 1 else ''})"),
        st.lists(inner, min_size=1, max_size=3).map(lambda es: f"{{{', '.join(es)}}}"),
        st.lists(st.tuples(paren, paren), max_size=3).map(
            lambda kv: "{" + ", ".join(f"{k}: {v}" for k, v in kv) + "}"),
        st.tuples(paren, paren).map(lambda t: f"{{**{t[0]}, 1: {t[1]}}}"),
        st.tuples(paren, NAMES, paren, paren).map(
            lambda t: f"[{t[0]} for {t[1]} in {t[2]} if {t[3]}]"),
        st.tuples(paren, NAMES, paren).map(lambda t: f"({t[0]} for {t[1]}, _ in {t[2]})"),
        st.tuples(paren, paren, NAMES, paren).map(
            lambda t: f"{{{t[0]}: {t[1]} for {t[2]} in {t[3]}}}"),
        st.tuples(NAMES, paren).map(lambda t: f"{{{t[0]} async for {t[0]} in {t[1]}}}"),
        st.tuples(NAMES, paren).map(lambda t: f"lambda {t[0]}, *r, k=1, **kw: {t[1]}"),
        paren.map(lambda e: f"lambda: {e}"),
        st.tuples(NAMES, paren).map(lambda t: f"({t[0]} := {t[1]})"),
        paren.map(lambda e: f"await {e}"),
        paren.map(lambda e: f"(yield {e})"),
        paren.map(lambda e: f"(yield from {e})"),
        paren.map(lambda e: f"*{e}"),
        st.tuples(paren, paren).map(lambda t: f"f'{{{t[0]}}} and {{{t[1]}!s:>10}}'"),
    )


EXPRESSIONS = st.recursive(st.one_of(NAMES, CONSTANTS), _compound, max_leaves=12)


@settings(max_examples=600, deadline=None)
@given(EXPRESSIONS, EXPRESSIONS)
def test_generated_expressions_render_as_the_host_renders_them(expr, annotation):
    source = (f"@deco({expr})\n"
              f"async def f(p: ({annotation}), /, q: ({annotation})=({expr}), *a: ({expr}),"
              f" k=({expr}), **kw) -> ({annotation}):\n"
              f"    call({expr}, key=({expr}))\n"
              f"    x = [({expr})(v) for v in w]\n")
    assert chunked(source) == skelby_reference.python_chunks(source, "m.py")


TYPE_PARAM_NAMES = st.sampled_from(["T", "U", "名"])


def _type_param(name, bound, default, kind):
    prefix = {"var": "", "tuple": "*", "spec": "**"}[kind]
    text = prefix + name
    if kind == "var" and bound is not None:
        text += f": ({bound})"
    if default is not None:
        text += f" = {'*' if kind == 'tuple' else ''}({default})"
    return text


TYPE_PARAMS = st.builds(_type_param, TYPE_PARAM_NAMES, st.none() | EXPRESSIONS,
                        st.none() | st.none() | EXPRESSIONS, st.sampled_from(["var", "tuple", "spec"]))


@settings(max_examples=300, deadline=None)
@given(st.lists(TYPE_PARAMS, min_size=1, max_size=3), EXPRESSIONS)
def test_generated_type_parameters_render_as_the_host_renders_them(params, expr):
    # Hosts without type parameter syntax, or without defaults for them,
    # give the text chunk on both sides.
    listed = ", ".join(params)
    source = (f"def f[{listed}](p: ({expr})) -> ({expr}):\n    call({expr})\n"
              f"async def g[{listed}]():\n    pass\n"
              f"class K[{listed}](B({expr})):\n    def m[{listed}](self): pass\n"
              f"type A[{listed}] = ({expr})\n")
    assert chunked(source) == skelby_reference.python_chunks(source, "m.py")


@settings(max_examples=200, deadline=None)
@given(st.lists(st.sampled_from([
    "import os", "from . import x", "from a.b import c", "x = 1", "x: int = 2", "x += 1",
    "f()", "'''doc'''", "pass", "if x:\n    y = g(1)", "for i in r:\n    h(i)\nelse:\n    pass",
    "try:\n    import json\nexcept E as e:\n    raise X() from e", "with a() as b:\n    pass",
    "while c():\n    break", "del x", "global q", "assert p(), m()",
    "def fn(a, b=1):\n    return a", "def fn():\n    pass", "async def co():\n    await s()",
    "class K:\n    pass", "class K(B):\n    z = 1\n    def m(self):\n        return self.z",
    "@d\nclass K:\n    '''doc'''", "match v:\n    case [1, *r] if r:\n        pass\n    case _:\n        q()",
    "\n", "# comment", "\x0c", "x = (\n    1,\n    2,\n)", "lambda: 0", "s = '\\u2028'",
]), max_size=14), st.sampled_from(["", "    ", "\t"]))
def test_generated_modules_chunk_as_the_reference_chunks_them(statements, indent):
    body = "\n".join(statements) + "\n"
    nested = "class Wrap:\n" + "".join(indent + line + "\n" for line in body.splitlines())
    for source in (body, nested):
        assert chunked(source) == skelby_reference.python_chunks(source, "m.py")


def test_deeply_nested_code_matches_the_reference():
    deep_expr = "+".join(["v"] * 400)
    deep_call = "f(" * 150 + "0" + ")" * 150
    nested_ifs = "".join("    " * i + f"if c{i}:\n" for i in range(60)) + "    " * 60 + "g()\n"
    source = (f"def a(x={deep_expr}):\n    return h({deep_expr})\n"
              f"def b():\n    return {deep_call}\n"
              f"def c():\n" + "".join("    " + line + "\n" for line in nested_ifs.splitlines()))
    assert chunked(source) == skelby_reference.python_chunks(source, "m.py")
