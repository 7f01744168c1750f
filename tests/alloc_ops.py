"""The calls the allocation-failure sweep makes fail, one class each.

Each operation prepares a root once (`prepare`, in the test process), then a
child process opens it (`open`: the instances and one warm-up call, so the
thread's first-use allocations are behind it), and calls `call` once per
point with one allocation made to fail. `call` answers what it acknowledged
(a JSON value the fresh process checks in `verify`), `check` asks the same
instance an ordinary question once memory is there again, and `verify` reads
the root from a process of its own: everything acknowledged is there, and
every file the engine keeps still reads.
"""

from __future__ import annotations

import json
import os
import shutil
import sys
from pathlib import Path

# Imported here, not in the calls: an import under a failing allocator fails
# in the host's import machinery, not in the engine.
from quarrin_mcp._parity import Sha256
from quarrin_mcp.nimbrel import embedding, ostrel, plenth, zindle
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient
from quarrin_mcp.nimbrel.hurlen import Hurlen, RetrievalConfig
from quarrin_mcp.nimbrel.vesker import LocalVesker
from quarrin_mcp.nimbrel.zindle import Zindle
from quarrin_mcp.nimbrel_coding import brovak, corvane, fennick, quenlo, ribwork, skelby
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel
from quarrin_mcp.nimbrel_coding.vontar import Vontar

CODE_FILES = ("json/decoder.py", "textwrap.py", "shlex.py")


def stdlib_file(name: str) -> Path:
    import sysconfig

    return Path(sysconfig.get_paths()["stdlib"]) / name


def leftovers(root: Path) -> list[str]:
    """Temporary files left behind and files the engine moved aside as unreadable."""
    found = []
    for path in Path(root).rglob("*"):
        if ".tmp-" in path.name or ".corrupt-" in path.name:
            found.append(str(path.relative_to(root)))
    return found


def unreadable_json(root: Path) -> list[str]:
    bad = []
    for path in Path(root).rglob("*.json"):
        if not path.is_file():
            continue
        try:
            json.loads(path.read_text(encoding="utf-8", errors="surrogatepass"))
        except ValueError as e:
            bad.append(f"{path.relative_to(root)}: {e}")
    return bad


def check_files(root: Path) -> None:
    assert not leftovers(root), leftovers(root)
    assert not unreadable_json(root), unreadable_json(root)


class Op:
    name = ""
    vectors = False  # needs the loopback embedding service

    def prepare(self, root: Path) -> None:
        pass

    def open(self, root: Path):
        raise NotImplementedError

    def stage(self, ctx, i: int):
        """What point i needs ready before the failing allocator is armed
        (the host's own file writes and reads)."""
        return None

    def call(self, ctx, i: int, staged):
        raise NotImplementedError

    def check(self, ctx) -> None:
        pass

    def verify(self, root: Path, acks: list) -> None:
        check_files(root)


# ---- The memory half ----


class MemoryOp(Op):
    agent = "agent-a"
    memories = 12

    def prepare(self, root):

        d = LocalDravik(root / "data", enable_vectors=self.vectors)
        for k in range(self.memories):
            d.add_memory(self.agent, f"memory {k} about the parser and the lexer, item {k}",
                         keywords=["parser", f"k{k}"], metadata={"k": k})
        first = d.commit_state(self.agent, "first")
        d.add_memory(self.agent, "after the first commit")
        d.commit_state(self.agent, "second")
        d.create_checkpoint(self.agent, "cp-0", description="a checkpoint")
        d.add_document(self.agent, "notes.md", "# Notes\nparser notes")
        (root / "first_commit").write_text(first or "")

    def dravik(self, root):

        return LocalDravik(root / "data", enable_vectors=self.vectors)

    def open(self, root):
        d = self.dravik(root)
        d.search_memory(self.agent, "parser")
        return {"d": d, "root": root}

    def check(self, ctx):
        ctx["d"].search_memory(self.agent, "parser")
        ctx["d"].list_memories(self.agent, limit=3)

    def verify(self, root, acks):
        check_files(root)
        d = self.dravik(root)
        assert d.count_memories(self.agent) >= 1
        d.export_memories(self.agent)


class DravikOpen(MemoryOp):
    name = "LocalDravik()"

    def call(self, ctx, i, staged):
        self.dravik(ctx["root"])


class AddMemory(MemoryOp):
    name = "add_memory"
    vectors = True

    def call(self, ctx, i, staged):
        return ctx["d"].add_memory(self.agent, f"added memory {i} on the parser", keywords=["added"],
                                   metadata={"i": i, "nested": {"list": [1, 2.5, None]}})

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        for memory_id in acks:
            assert d.get_memory_by_id(self.agent, memory_id) is not None, memory_id


class UpdateMemory(MemoryOp):
    name = "update_memory"

    def open(self, root):
        ctx = super().open(root)
        ctx["ids"] = [m["id"] for m in ctx["d"].list_memories(self.agent, limit=5)]
        return ctx

    def call(self, ctx, i, staged):
        memory_id = ctx["ids"][i % len(ctx["ids"])]
        if ctx["d"].update_memory(self.agent, memory_id, {"content": f"updated {i}", "importance": 0.75}):
            return [memory_id, i]

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        last = {}
        for memory_id, i in acks:
            last[memory_id] = i
        # An update that raised MemoryError after its save may have landed
        # too, so the stored one is the last acknowledged or a later one.
        for memory_id, i in last.items():
            content = d.get_memory_by_id(self.agent, memory_id)["content"]
            assert content.startswith("updated ") and int(content.split()[1]) >= i, (memory_id, content, i)


class DeleteMemory(MemoryOp):
    name = "delete_memory"
    memories = 40

    def call(self, ctx, i, staged):
        d = ctx["d"]
        new_id = d.add_memory(self.agent, f"to delete {i}")
        if d.delete_memory(self.agent, new_id):
            return new_id

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        for memory_id in acks:
            assert d.get_memory_by_id(self.agent, memory_id) is None, memory_id


class SearchMemory(MemoryOp):
    name = "search_memory"

    def call(self, ctx, i, staged):
        ctx["d"].search_memory(self.agent, "parser lexer item", top_k=5)


class HybridNoService(MemoryOp):
    name = "hybrid_search_memory (no service)"

    def prepare(self, root):
        super().prepare(root)

    def dravik(self, root):

        return LocalDravik(root / "data", enable_vectors=True)

    def call(self, ctx, i, staged):
        ctx["d"].hybrid_search_memory(self.agent, "parser notes", top_k=4)


class SemanticSearch(MemoryOp):
    name = "semantic_search_memory"
    vectors = True

    def call(self, ctx, i, staged):
        ctx["d"].semantic_search_memory(self.agent, "lexer", top_k=3)


class HybridSearch(MemoryOp):
    name = "hybrid_search_memory"
    vectors = True

    def call(self, ctx, i, staged):
        ctx["d"].hybrid_search_memory(self.agent, "parser lexer", top_k=3)


class Commit(MemoryOp):
    name = "commit_state"

    def call(self, ctx, i, staged):
        d = ctx["d"]
        memory_id = d.add_memory(self.agent, f"committed {i}")
        sha = d.commit_state(self.agent, f"commit {i}")
        if sha:
            return [sha, memory_id]

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        history = {h.get("sha") or h.get("commit_sha") for h in d.get_history(self.agent, limit=10 ** 6)}
        for sha, _ in acks:
            assert sha in history, sha


class Rollback(MemoryOp):
    name = "rollback"

    def stage(self, ctx, i):
        return (ctx["root"] / "first_commit").read_text()

    def call(self, ctx, i, staged):
        result = ctx["d"].rollback(self.agent, staged)
        return bool(result)


class Checkpoint(MemoryOp):
    name = "create_checkpoint"

    def call(self, ctx, i, staged):
        return ctx["d"].create_checkpoint(self.agent, f"cp-{i}", metadata={"i": i})

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        for cp_id in acks:
            assert d.get_checkpoint_by_id(self.agent, cp_id) is not None, cp_id


class ExportImport(MemoryOp):
    name = "export and import_memories"

    def open(self, root):
        ctx = super().open(root)
        ctx["export"] = ctx["d"].export_memories(self.agent)
        return ctx

    def call(self, ctx, i, staged):
        d = ctx["d"]
        d.export_memories(self.agent)
        result = d.import_memories(f"import-{i}", ctx["export"], merge_mode="replace")
        return [f"import-{i}", len(ctx["export"]["memories"])] if result else None

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        for agent, count in acks:
            assert d.count_memories(agent) == count, agent


class Documents(MemoryOp):
    name = "add_document"

    def call(self, ctx, i, staged):
        return ctx["d"].add_document(self.agent, f"doc-{i}.md", f"# Doc {i}\nsome text", tags=["t"])

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        for doc_id in acks:
            assert d.get_document_by_id(self.agent, doc_id) is not None, doc_id


class DeleteAgent(MemoryOp):
    name = "delete_agent"

    def call(self, ctx, i, staged):
        d = ctx["d"]
        agent = f"gone-{i}"
        d.add_memory(agent, "short-lived")
        if d.delete_agent(agent):
            return agent

    def verify(self, root, acks):
        super().verify(root, acks)
        d = self.dravik(root)
        for agent in acks:
            assert d.count_memories(agent) == 0, agent


class LargeMemoryFile(MemoryOp):
    name = "LocalDravik over a large memory file"
    memories = 400

    def call(self, ctx, i, staged):
        d = self.dravik(ctx["root"])
        d.list_memories(self.agent, limit=10)


class VeskerOps(MemoryOp):
    name = "LocalVesker"
    vectors = True

    def call(self, ctx, i, staged):

        v = LocalVesker(ctx["root"] / "data")
        memories = ctx["d"].list_memories(self.agent, limit=20)
        v.keyword_search("parser item", memories, top_k=3)
        v.semantic_search(self.agent, "parser", memories, top_k=3)
        v.add_vector(self.agent, f"entry-{i}", f"vector text {i}")


class ZindleOps(MemoryOp):
    name = "Zindle"

    def call(self, ctx, i, staged):

        z = Zindle(ctx["root"] / "data")
        answer = z.add_memory(self.agent, [{"content": f"zindle memory {i}", "keywords": ["z"]}])
        z.get_memory_hints(self.agent)
        return answer is not None


class EmbedBatch(Op):
    name = "embed_batch"
    vectors = True

    def open(self, root):

        client = RemoteEmbeddingClient(cache_path=str(root / "embedding_cache.json"))
        client.embed_batch([f"warm {k}" for k in range(4)], max_workers=4)
        return {"client": client}

    def call(self, ctx, i, staged):
        ctx["client"].embed_batch([f"text {i} {k}" for k in range(6)], max_workers=3)

    def check(self, ctx):
        ctx["client"].embed_batch(["check"], max_workers=2)


class Retriever(MemoryOp):
    name = "Hurlen.retrieve"

    def call(self, ctx, i, staged):

        h = Hurlen(None, RetrievalConfig(enable_query_expansion=True, enable_reflection=True))
        memories = ctx["d"].list_memories(self.agent, limit=20)
        h.retrieve(self.agent, "what about the parser yesterday", memories)


# ---- The code half ----


class CodeOp(Op):
    agent = "coder"

    def prepare(self, root):

        src = root / "src"
        src.mkdir()
        for name in CODE_FILES:
            target = src / name.replace("/", "_")
            shutil.copyfile(stdlib_file(name), target)
        t = Tamsel(root / "code")
        for path in sorted(src.iterdir()):
            t.index_file(self.agent, str(path))

    def tamsel(self, root):

        return Tamsel(root / "code")

    def open(self, root):
        t = self.tamsel(root)
        t.search_codebase(self.agent, "decode json", top_k=3)
        return {"t": t, "root": root, "files": sorted(str(p) for p in (root / "src").iterdir())}

    def check(self, ctx):
        ctx["t"].search_codebase(self.agent, "split the words", top_k=2)
        ctx["t"].list_indexed_files(self.agent)

    def verify(self, root, acks):
        check_files(root)
        t = self.tamsel(root)
        listed = {f["file_path"] for f in t.list_indexed_files(self.agent, limit=10 ** 6)["items"]}
        for path in acks:
            assert path in listed, (path, sorted(listed))
        t.search_codebase(self.agent, "decode", top_k=3)


class BigIntegers(CodeOp):
    """Integers past 64 bits go through the big-integer library."""

    name = "list_indexed_files with integers past 64 bits"

    def call(self, ctx, i, staged):
        answer = ctx["t"].list_indexed_files(self.agent, limit=10 ** 40 + i, offset=-(10 ** 30))
        assert answer["items"], answer


class TamselOpen(CodeOp):
    name = "Tamsel()"

    def call(self, ctx, i, staged):
        self.tamsel(ctx["root"])


class IndexFile(CodeOp):
    name = "index_file"
    vectors = True

    def stage(self, ctx, i):
        src = ctx["root"] / "src" / f"added_{i}.py"
        src.write_text(f"def added_{i}(x):\n    '''Adds {i}.'''\n    return x + {i}\n\n\nclass Thing{i}:\n"
                       f"    def run(self):\n        return added_{i}(1)\n")
        return src

    def call(self, ctx, i, staged):
        src = staged
        answer = ctx["t"].index_file(self.agent, str(src))
        if answer.get("status") == "success":
            return str(src)


class Reindex(CodeOp):
    name = "reindex_file"

    def call(self, ctx, i, staged):
        path = ctx["files"][i % len(ctx["files"])]
        answer = ctx["t"].reindex_file(self.agent, path)
        if answer.get("status") == "success":
            return path


class DeltaUpdate(CodeOp):
    name = "delta_update"

    def stage(self, ctx, i):
        path = Path(ctx["files"][0])
        text = path.read_text()
        path.write_text(text + f"\n\ndef tail_{i}():\n    return {i}\n")
        return path

    def call(self, ctx, i, staged):
        path = staged
        answer = ctx["t"].delta_update(self.agent, str(path))
        if answer.get("status") == "success":
            return str(path)


class SearchCode(CodeOp):
    name = "search_codebase"

    def call(self, ctx, i, staged):
        ctx["t"].search_codebase(self.agent, "quote the shell words and split them", top_k=5,
                                 trace_calls=True, group_by="file")


class CodeReports(CodeOp):
    name = "code reports"

    def call(self, ctx, i, staged):
        t = ctx["t"]
        t.dependency_graph(self.agent, ctx["files"][:2], depth=2)
        t.summarize_context(self.agent, ctx["files"][1], verbosity="detailed")
        t.create_snapshot(self.agent, f"snap {i}")
        t.list_directory(self.agent)


class Invalidate(CodeOp):
    name = "invalidate_cache"

    def call(self, ctx, i, staged):
        t = ctx["t"]
        path = ctx["files"][i % len(ctx["files"])]
        t.invalidate_cache(self.agent, path, scope="file")
        answer = t.index_file(self.agent, path)
        if answer.get("status") == "success":
            return path


class LargeVectors(CodeOp):
    name = "Vontar over a large vector file"

    def prepare(self, root):

        v = Vontar(root / "code")
        for k in range(300):
            v.add_vector_raw(self.agent, f"chunk-{k}", [float((k * 7 + j) % 13) / 13.0 for j in range(64)])
        (root / "src").mkdir()
        (root / "src" / "a.py").write_text("def a():\n    return 1\n")

    def open(self, root):
        return {"root": root}

    def call(self, ctx, i, staged):

        v = Vontar(ctx["root"] / "code")
        v.get_vectors_batch(self.agent, [f"chunk-{k}" for k in range(0, 300, 7)])
        v.get_stats(self.agent)

    def check(self, ctx):
        self.call(ctx, 0, None)

    def verify(self, root, acks):
        check_files(root)

        ids = [f"chunk-{k}" for k in range(300)]
        assert len(Vontar(root / "code").get_vectors_batch(self.agent, ids)) == 300


OPS = [cls() for cls in (
    DravikOpen, AddMemory, UpdateMemory, DeleteMemory, SearchMemory, HybridNoService, SemanticSearch, HybridSearch,
    Commit, Rollback, Checkpoint, ExportImport, Documents, DeleteAgent, LargeMemoryFile, VeskerOps, ZindleOps,
    EmbedBatch, Retriever, BigIntegers, TamselOpen, IndexFile, Reindex, DeltaUpdate, SearchCode, CodeReports, Invalidate,
    LargeVectors)]
BY_NAME = {op.name: op for op in OPS}


class EveryClass(Op):
    """Builds one of every public class of both halves, and a few of their
    answers that hand new objects to the host."""

    name = "every public class"

    def prepare(self, root):
        (root / "code").mkdir()
        (root / "data").mkdir()

    def open(self, root):
        ctx = {"root": root}
        self.call(ctx, 0, None)
        return ctx

    def call(self, ctx, i, staged):
        root = ctx["root"]
        store = corvane.CodingContextStore(root / "code")
        vectors = Vontar(root / "code")
        brovak.Brovak(store, vectors)
        quenlo.Quenlo(store, vectors)
        fennick.Fennick(store)
        fennick.CodingFileNode("a.py", "a.py", "file")
        dravik = LocalDravik(root / "data", enable_vectors=False)
        plenth.LocalPlenth(dravik)
        plenth.FolderPermissions()
        plenth.FileNode("n", "p", "file")
        zindle.SessionContext("agent", "session")
        Hurlen(None, RetrievalConfig())
        dag = ostrel.MemoryDAG(root / "history")
        ostrel.Ostrel(root / "objects")
        blob = ostrel.MemoryBlob("content", keywords=["k"])
        entry = ostrel.TreeEntry("100644", "0" * 64, "p", "n")
        ostrel.CognitiveTree([entry])
        ostrel.MemoryCommit("0" * 64, "message", "author", "agent")
        vector = embedding.PlainVector([1.0, 2.0, 3.0])
        list(iter(vector))
        vector / 2.0
        embedding.RemoteEmbeddingClient(cache_embeddings=False)
        skelby.Skelby()
        skelby.TextChunker()
        skelby.PythonChunker()
        ribwork.ContextTreeBuilder()
        index = ribwork.BSTIndex()
        index.insert("key", 1)
        Sha256().update(b"abc")
        return blob is not None and dag is not None


OPS.append(EveryClass())
BY_NAME[OPS[-1].name] = OPS[-1]
