"""Code context API benchmark: the analyses over one agent's whole index
against the host's own plain pass over the same files.

One agent holding every .py file that bench/chunking reads by default,
stored through the code context store's store_file_chunks with the
chunker's chunks (no embedding). The peer, timed in the same run over the
same texts: ast.parse and ast.walk of every file for its Import and
ImportFrom nodes, the module graph by file stem on the first dotted part,
and the same depth-first cycle walk, all in the host.

Printed as ratios to the peer (best of several rounds each):
1. one circular_dependency_check (goal <= 0.1x);
2. dependency_graph of every file, ten per call, depth 2 (goal <= 1.0x);
3. usage_analysis of every file (goal <= 0.5x).
For the record, without a goal: the cost per call of a brief
summarize_context over 100 of the files (each retrieval rewrites the
agent's contexts file, so the store's write dominates it).
"""
import ast
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)

sys.path.insert(0, str(ROOT / "bench" / "chunking"))
from bench_chunking import STDLIB, read_library  # noqa: E402
from bench_timing import best_time as best  # noqa: E402
from quarrin_mcp.nimbrel_coding import corvane, skelby, tamsel  # noqa: E402

AGENT = "bench"
SUMMARIES = 100
GRAPH_BATCH = 10


def peer(texts):
    """The host's plain cycle check over the same files."""
    graph = {}
    for path, text in texts:
        try:
            tree = ast.parse(text)
        except SyntaxError:
            tree = None
        targets = []
        if tree is not None:
            for node in ast.walk(tree):
                if isinstance(node, ast.Import):
                    targets.extend(alias.name.split(".")[0] for alias in node.names)
                elif isinstance(node, ast.ImportFrom):
                    targets.append((node.module or "").split(".")[0] if not node.level else "")
        graph[os.path.splitext(os.path.basename(path))[0]] = targets

    cycles = []
    visited = set()

    def walk(node, stack, path):
        visited.add(node)
        stack.add(node)
        path.append(node)
        for target in graph.get(node, ()):
            if target not in visited:
                walk(target, stack, path)
            elif target in stack:
                cycles.append(path[path.index(target):] + [target])
        stack.discard(node)
        path.pop()

    for key in list(graph):
        if key not in visited:
            walk(key, set(), [])
    return cycles


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--library", default=STDLIB, help="the folder whose .py files are indexed")
    parser.add_argument("--rounds", type=int, default=3, help="timed rounds of each figure; the best counts")
    args = parser.parse_args()
    bench_package.announce()
    sys.setrecursionlimit(100000)

    texts = read_library(args.library)
    paths = [path for path, _ in texts]
    proc = subprocess.Popen([sys.executable, str(ROOT / "tests" / "embedding_service.py"), "0", "8", "lean"],
                            stdout=subprocess.PIPE, text=True)
    os.environ["REMOTE_EMBEDDING_URL"] = proc.stdout.readline().split()[0]
    try:
        with tempfile.TemporaryDirectory() as scratch:
            root = os.path.join(scratch, "root")
            store = corvane.CodingContextStore(root_path=root)
            chunker = skelby.PythonChunker()
            for path, text in texts:
                chunks = [chunk.to_dict() for chunk in chunker.chunk_file(text, path)]
                store.store_file_chunks(AGENT, path, chunks)
            api = tamsel.Tamsel(root)

            floor = best(lambda: peer(texts), args.rounds)
            cycle = best(lambda: api.circular_dependency_check(AGENT), args.rounds)

            def graph_all():
                for i in range(0, len(paths), GRAPH_BATCH):
                    api.dependency_graph(AGENT, paths[i:i + GRAPH_BATCH], 2)

            graph = best(graph_all, args.rounds)
            usage = best(lambda: [api.usage_analysis(AGENT, p) for p in paths], args.rounds)
            step = max(1, len(paths) // SUMMARIES)
            chosen = paths[::step][:SUMMARIES]
            summary = best(lambda: [api.summarize_context(AGENT, p) for p in chosen], 1) / len(chosen)

            print(f"{len(texts)} files; peer (ast pass, graph, cycle walk in the host): {floor * 1000:.1f} ms")
            print(f"1. circular_dependency_check: {cycle / floor:.3f}x (goal <= 0.1x)")
            print(f"2. dependency_graph, every file, {GRAPH_BATCH} per call, depth 2: {graph / floor:.3f}x "
                  f"(goal <= 1.0x)")
            print(f"3. usage_analysis, every file: {usage / floor:.3f}x (goal <= 0.5x)")
            print(f"summarize_context brief, {len(chosen)} files: {summary * 1000:.2f} ms per call (no goal)")
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
