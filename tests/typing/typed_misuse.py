"""Calls a type checker must refuse: tools/check_stubs.sh runs mypy on this
file and expects exactly the errors named at the end of each marked line
(`# refused: <mypy error code>`). Never run."""
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.zindle import Zindle
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

api = Tamsel("x")
api.search_codebase(1, 2, top_k="many")  # refused: arg-type
api.dependency_graph("me", "demo/app.py")  # refused: arg-type
api.index_file("me", "demo/app.py", chunks="def f(): pass")  # refused: arg-type
api.invalidate_cache("me", scope=None)  # refused: arg-type
api.search_codebase("me", "query", limit=3)  # refused: call-arg
hits: list[str] = api.search_codebase("me", "query")  # refused: assignment

store = LocalDravik(enable_vectors=False)
store.add_memory("me", "text", importance="high")  # refused: arg-type
store.add_memory("me", "text", keywords="deploy")  # refused: arg-type
memory_id: int = store.add_memory("me", "text")  # refused: assignment
store.commit_state("me")  # refused: call-arg
store.commit_state("me", "First").upper()  # refused: union-attr

Zindle().session_start(42)  # refused: arg-type
