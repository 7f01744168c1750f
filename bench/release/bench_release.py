"""What a long-lived process keeps of what it no longer stores.

Each part repeats one cycle many times, after a warm-up, and prints the
growth of the C heap (glibc's mallinfo2: bytes in use, small and large
blocks; the engine's allocations are C++ ones, which tracemalloc does not
see) per cycle, beside the bytes the cycle's data take on disk while they
are stored: kept / stored is the ratio. A process that lets go of all it
no longer needs keeps about 0 bytes per cycle.

  deleted code agent: a Tamsel indexes --files small Python files for a new
    agent (the same texts for every agent, so what the root shares does not
    grow), searches it, then deletes the agent's data (delete_agent_data).
  deleted memory agent: a LocalDravik agent with --memories memories, read
    through the folder view (LocalPlenth), then deleted (delete_agent). What
    it keeps is the history's staging list: the memories added since the
    agent's last commit stay staged for its next one, by design.
  deleted memory agent, committed: the same with a checkpoint (a commit,
    which empties the staging list) before the delete: what is kept besides.
  edit with new names: one file's chunks stored again with new names
    (store_file_chunks), then searched (Quenlo.search); the stored data
    stays the same size.
  root opened: a Tamsel and a LocalDravik over a new folder, both let go
    (the folder stays).

The roots are under the system's temporary folder, removed at the end. No
embedding service is asked (see bench/growth).
"""
import ctypes
import gc
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "bench" / "growth"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from bench_growth import disk_size, figures_only, run_in_workdir  # noqa: E402
from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402
from quarrin_mcp.nimbrel.plenth import LocalPlenth  # noqa: E402
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel  # noqa: E402

WARM_UP = 20


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]


def heap_meter():
    """A function answering the bytes of C heap in use, or None when the C
    library has no mallinfo2 (not glibc 2.33 or later)."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except AttributeError:
        return None
    mallinfo2.restype = _MallInfo2

    def in_use():
        gc.collect()
        info = mallinfo2()
        return info.uordblks + info.hblkhd
    return in_use


def kept_per_cycle(heap, cycle, count):
    """The heap's growth per call of cycle(i), over `count` calls after the
    warm-up."""
    for i in range(WARM_UP):
        cycle(i)
    before = heap()
    for i in range(WARM_UP, WARM_UP + count):
        cycle(i)
    return (heap() - before) / count


def code_agents(workdir, files, count, heap):
    sources = []
    for k in range(files):
        path = workdir / "sources" / f"module_{k}.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"class Store{k}:\n    def load_{k}(self, key):\n        return key\n\n\n"
                        f"def handler_{k}(request):\n    return Store{k}().load_{k}(request)\n")
        sources.append(str(path))
    root = workdir / "code"
    tamsel = Tamsel(str(root))
    stored = []

    def cycle(i):
        agent = f"agent-{i}"
        for path in sources:
            tamsel.index_file(agent, path)
        tamsel.search_codebase(agent, "where is the handler", 5)
        stored.append(disk_size(root / "agents" / agent))
        tamsel.store.delete_agent_data(agent)
    return kept_per_cycle(heap, cycle, count), stored[-1]


def memory_agents(workdir, memories, count, heap, commit):
    root = workdir / ("memory-committed" if commit else "memory")
    store = LocalDravik(str(root), enable_vectors=False)
    view = LocalPlenth(store)
    stored = []

    def cycle(i):
        agent = f"agent-{i}"
        for k in range(memories):
            store.add_memory(agent, f"memory {k}: the deploy script moved", memory_type="semantic")
        for node in view.list_dir(agent, "context/semantic"):
            view.read_file(agent, node["path"])
        if commit:
            store.create_checkpoint(agent, "before the delete")
        stored.append(disk_size(root / "agents" / agent))
        store.delete_agent(agent)
    return kept_per_cycle(heap, cycle, count), stored[-1]


def edits(workdir, count, heap):
    root = workdir / "edits"
    tamsel = Tamsel(str(root))
    path = str(workdir / "edited.py")

    def cycle(i):
        name = f"handler_{i:07d}"
        text = f"def {name}(request_{i:07d}):\n    return request_{i:07d}\n"
        tamsel.store.store_file_chunks("agent", path, [{
            "name": name, "type": "function", "content": text, "start_line": 1, "end_line": 2,
            "summary": f"{name} answers request_{i:07d}"}])
        tamsel.retriever.search("agent", "where is the handler", 3)
    kept = kept_per_cycle(heap, cycle, count)
    return kept, disk_size(root / "agents" / "agent")


def roots(workdir, count, heap):
    def cycle(i):
        folder = workdir / "roots" / str(i)
        Tamsel(str(folder / "code"))
        LocalDravik(str(folder / "memory"), enable_vectors=False)
    kept = kept_per_cycle(heap, cycle, count)
    return kept, disk_size(workdir / "roots" / "0")


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--agents", type=int, default=300, help="agents made and deleted in each agent part")
    parser.add_argument("--files", type=int, default=8, help="files each code agent indexes")
    parser.add_argument("--memories", type=int, default=50, help="memories each memory agent holds")
    parser.add_argument("--edits", type=int, default=3000, help="edits with new names")
    parser.add_argument("--roots", type=int, default=2000, help="roots opened")
    args = parser.parse_args()
    out = figures_only()
    bench_package.announce(out)
    heap = heap_meter()
    if heap is None:
        print("the C library has no mallinfo2 (glibc 2.33 or later): nothing to measure", file=out)
        return
    def body(workdir):
        parts = [
            (f"deleted code agent ({args.files} files)", args.agents,
             lambda: code_agents(workdir, args.files, args.agents, heap)),
            (f"deleted memory agent ({args.memories} memories)", args.agents,
             lambda: memory_agents(workdir, args.memories, args.agents, heap, commit=False)),
            ("deleted memory agent, committed", args.agents,
             lambda: memory_agents(workdir, args.memories, args.agents, heap, commit=True)),
            ("edit with new names", args.edits, lambda: edits(workdir, args.edits, heap)),
            ("root opened (code and memory)", args.roots, lambda: roots(workdir, args.roots, heap)),
        ]
        print(f"{'cycle':<38} {'cycles':>7} {'kept B':>9} {'stored B':>9} {'kept/stored':>12}", file=out)
        for name, cycles, run in parts:
            if cycles <= 0:
                continue
            kept, stored = run()
            ratio = kept / stored if stored else float("nan")
            print(f"{name:<38} {cycles:7,} {kept:9,.0f} {stored:9,} {ratio:12.3f}", file=out)
    run_in_workdir("bench_release_", out, body)

if __name__ == "__main__":
    main()
