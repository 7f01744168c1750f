"""An end-to-end run of the engine's modules on real files.

Chunks a few modules of the host's standard library, stores their chunks
through the code memory builder (keywords, hash ids and, when an embedding
service is configured with REMOTE_EMBEDDING_URL, one vector per chunk) and
reads a file's context back with its freshness and symbols, records one memory per chunk in a history store, commits, and
searches and diffs that history; runs the same files through the code
context API (index, search with call chains, a delta update of an edited
copy, the cache report); then embeds a query when an embedding service is configured (REMOTE_EMBEDDING_URL).
Everything it writes goes to a temporary folder that is removed at the end.

    python3 examples/walkthrough.py
"""
import json
import os
import tempfile
import time

from quarrin_mcp.nimbrel import ostrel
from quarrin_mcp.nimbrel_coding import brovak, corvane, skelby, vontar

SOURCES = [json.__file__, os.path.join(os.path.dirname(json.__file__), "decoder.py"), tempfile.__file__]


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def chunk_files(paths):
    chunker = skelby.Skelby()
    chunks = []
    for path in paths:
        language = skelby.detect_language(path)
        for chunk in chunker.get_chunker(language).chunk_file(read_text(path), path):
            chunks.append((path, chunk.to_dict()))
    return chunks


def code_road(root):
    """The same files through the code context API, as an MCP server calls it:
    index, search with call chains, edit a copy and delta-update it, and the
    cache report."""
    from quarrin_mcp.nimbrel_coding import tamsel

    api = tamsel.Tamsel(os.path.join(root, ".nimbrel_api"))
    work = os.path.join(root, "work")
    os.makedirs(work)
    copies = []
    for path in SOURCES:
        copy = os.path.join(work, os.path.basename(os.path.dirname(path)) + "_" + os.path.basename(path))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(read_text(path))
        copies.append(copy)
        api.index_file("walkthrough", copy)
    found = api.search_codebase("walkthrough", "decode a JSON document", top_k=3, trace_calls=True,
                                group_by="semantic_purpose")
    print(f"api search: {found['count']} hits; call chain starts {found['call_chain'][:3]}")
    print(f"  grouped: { {k: len(v) for k, v in found['grouped_results'].items()} }")
    with open(copies[1], "a", encoding="utf-8") as f:
        f.write("\n\ndef added_by_the_walkthrough():\n    return 'new'\n")
    delta = api.delta_update("walkthrough", copies[1])
    print(f"api delta_update of {os.path.basename(copies[1])}: {delta['chunks_added']} added, "
          f"{delta['chunks_removed']} removed, {delta['chunks_unchanged']} unchanged")
    report = api.cache_stats("walkthrough")
    print(f"api cache report: {report['overview']['total_files']} files, "
          f"{report['overview']['total_chunks']} chunks, freshness {report['freshness']}")
    profile = api.performance_profile("walkthrough")["profile"]
    print(f"api timings: {profile['indexing']['count']} indexings, {profile['search']['count']} search")


def main():
    started = time.perf_counter()
    chunks = chunk_files(SOURCES)
    kinds = {}
    for _, c in chunks:
        kinds[c["type"]] = kinds.get(c["type"], 0) + 1
    print(f"chunked {len(SOURCES)} files into {len(chunks)} chunks: {kinds}")
    print("  (function, class and method chunks hold one definition each; the statements between")
    print("  definitions are grouped into runs: an \"import\" run has imports and no assignment, an")
    print("  \"assignment\" run assignments and no import, a \"mixed\" run both, and a \"block\" run")
    print("  neither, such as a docstring or an if or try statement)")
    first_function = next(c for _, c in chunks if c["type"] in ("function", "method"))
    print(f"  e.g. {first_function['name']}: {first_function.get('signature', '')}"
          f" (lines {first_function['start_line']}-{first_function['end_line']})")

    with tempfile.TemporaryDirectory() as root:
        code_root = os.path.join(root, ".nimbrel_coding")
        store = corvane.CodingContextStore(code_root)
        vectors = vontar.Vontar(code_root)
        builder = brovak.Brovak(store, vectors)
        for path in SOURCES:
            # Every chunk gets a summary before it is stored, as the code
            # context API gives them.
            maps = [dict(c, summary=c.get("summary") or f"Code unit: {c['name']}") for p, c in chunks if p == path]
            builder.process_file_chunks(agent_id="walkthrough", file_path=path, chunks=maps, language="python")
        stats = vectors.get_stats("walkthrough")
        sample = next(c for _, c in chunks if c["type"] in ("function", "method"))
        print(f"builder: {stats['vector_count']} chunk vectors of {stats['dimension']} dimensions; "
              f"keywords of {sample['name']}: {store.get_cached_chunk(sample['hash_id'])['keywords'][:5]}")
        context = store.retrieve_file_context("walkthrough", json.__file__)
        functions = [f["name"] for f in context["code_flow"]["functions"]]
        print(f"code store: {store.list_code_mems('walkthrough')['total']} files; "
              f"{os.path.basename(json.__file__)} is {context['freshness']} ({context['status']}), "
              f"functions {functions[:4]}")
        report = store.get_token_savings_report("walkthrough")
        print(f"tokens held in the cache: {report['current_cache_token_value']} "
              f"in {report['files_in_cache']} files")

        dag = ostrel.MemoryDAG(os.path.join(root, ".nimbrel"))
        dag.set_agent("walkthrough")
        for path, c in chunks[: len(chunks) // 2]:
            dag.add(f"{c['type']} {c['name']} in {os.path.basename(path)}", memory_type="semantic",
                    keywords=[c["name"]], metadata={"hash_id": c["hash_id"]})
        first = dag.commit("Index the first half of the chunks")
        for path, c in chunks[len(chunks) // 2:]:
            dag.add(f"{c['type']} {c['name']} in {os.path.basename(path)}", memory_type="semantic",
                    keywords=[c["name"]], metadata={"hash_id": c["hash_id"]})
        second = dag.commit("Index the second half")
        dag.tag("indexed", second)
        print(f"history: {[entry['message'] for entry in dag.log(5)]}")
        diff = dag.diff(first, second)
        print(f"diff first..second: {diff.get('added_count', len(diff.get('added', [])))} added")
        hits = dag.search("decode")
        print(f"search 'decode': {len(hits)} hits, e.g. {[h.get('content') for h in hits[:3]]}")

        code_road(root)

    if os.environ.get("REMOTE_EMBEDDING_URL"):
        from quarrin_mcp.nimbrel import embedding
        vector = embedding.get_embedding("parse a JSON document")
        if embedding.vector_norm(vector) == 0:
            # A failed call is answered with zeros of the configured length.
            print(f"query embedding: the service gave no vector (see the log above); "
                  f"zeros of the configured length {len(vector)} stand in")
        else:
            print(f"query embedding: the service returned a vector of {len(vector)} dimensions")
    else:
        print("embedding: skipped (set REMOTE_EMBEDDING_URL to an embedding service to include it)")
    print(f"done in {time.perf_counter() - started:.2f} s")


if __name__ == "__main__":
    main()
