"""JSON reader and writer against the host's json module, on one document.

Builds a ~20 MB document of file-context-like records (paths, a nested
skeleton, code chunks with multi-line text and some non-ASCII, keywords,
timestamps, counters, hashes), then times in the same run, best of a few,
first what a Python caller sees, end to end with Python objects:

  loads         json.loads(text)                       vs _parity.loads(text)
  dumps indent  json.dumps(obj, indent=2)              vs _parity.dumps(obj, "indented")
  dumps line    json.dumps(obj)                        vs _parity.dumps(obj, "line")

then the core alone (text to a C++ value and back, no Python objects), and
the conversions between Python objects and the C++ value. Every figure is a
ratio to the host. The host's json.dumps with indent=2 runs its pure-Python
encoder (its C encoder serves only the one-line forms), so that ratio is
large; the one-line dumps is against the host's C encoder.

It needs the development build (`bash tools/test.sh`): the C++ timing loops
live in the module _json_timing, which the installed package does not carry.
"""
import gc
import hashlib
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp import _parity  # noqa: E402

WORDS = (
    "value index result buffer token chunk parse render cache store query vector "
    "record entry handler config session memory context agent skeleton symbol scope"
).split()
NON_ASCII = ["é", "ü", "→", "—", "日本語", "Ωmega", "naïve", "✓", "😀", "Straße"]
LANGUAGES = ["python", "typescript", "rust", "go", "cpp"]


def code_text(rng, lines):
    out = []
    indent = 0
    for _ in range(lines):
        w1, w2, w3 = rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS)
        kind = rng.random()
        if kind < 0.15:
            line = f"def {w1}_{w2}(self, {w3}: int = 0) -> dict:"
            indent = 1
        elif kind < 0.30:
            line = f'"""Return the {w1} of the {w2} ({rng.choice(NON_ASCII)})."""'
        elif kind < 0.45:
            line = f"if {w1} is None and not self.{w2}:  # {w3} check"
        elif kind < 0.60:
            line = f"{w1} = self.{w2}.get(\"{w3}\", {rng.randint(0, 9999)})"
        elif kind < 0.70:
            line = f"return f\"{{{w1}!r}}\\n\" + '{w2}\\\\{w3}'"
        else:
            line = f"{w1}_{w2} = [{w3} for {w3} in range({rng.randint(1, 500)}) if {w3} % 3]"
        out.append("    " * indent + line)
        indent = min(indent + (kind < 0.4), 3)
    return "\n".join(out) + "\n"


def make_record(rng, i):
    lang = rng.choice(LANGUAGES)
    folder = f"src/{rng.choice(WORDS)}_{i % 37}"
    name = f"{rng.choice(WORDS)}_{i}.py"
    chunks = []
    line = 1
    for c in range(rng.randint(3, 9)):
        n = rng.randint(5, 40)
        text = code_text(rng, n)
        chunks.append({
            "hash_id": hashlib.sha1(f"{i}:{c}".encode()).hexdigest(),
            "content": text,
            "type": rng.choice(["function", "class", "method", "module"]),
            "name": f"{rng.choice(WORDS)}_{rng.choice(WORDS)}",
            "start_line": line,
            "end_line": line + n - 1,
            "language": lang,
            "token_count": len(text) // 4,
            "keywords": rng.sample(WORDS, 5),
            "embedding_id": f"emb_{i:06d}_{c:02d}",
        })
        line += n
    return {
        "file_path": f"/home/dev/project/{folder}/{name}",
        "file_name": name,
        "skeleton": {
            "classes": [
                {"name": f"{rng.choice(WORDS).title()}{k}", "line": rng.randint(1, 900),
                 "methods": [f"{rng.choice(WORDS)}_{m}" for m in range(rng.randint(0, 6))],
                 "bases": ["object"] if rng.random() < 0.5 else []}
                for k in range(rng.randint(0, 3))
            ],
            "functions": [{"name": f"{rng.choice(WORDS)}_{k}", "line": rng.randint(1, 900),
                           "args": rng.sample(WORDS, rng.randint(0, 4))}
                          for k in range(rng.randint(0, 6))],
            "imports": rng.sample(WORDS, rng.randint(1, 8)),
            "docstring": None if rng.random() < 0.5 else f"Module for {rng.choice(WORDS)} — {rng.choice(NON_ASCII)}",
        },
        "chunks": chunks,
        "language": lang,
        "last_accessed": 1.7e9 + rng.random() * 1e7,
        "access_count": rng.randint(0, 5000),
        "token_estimate": sum(ch["token_count"] for ch in chunks),
        "relevance": rng.random(),
        "pinned": rng.random() < 0.1,
        "content_hash": hashlib.sha256(str(i).encode()).hexdigest(),
    }


def build_document(target_bytes):
    rng = random.Random(20240611)
    records = []
    size = 0
    while size < target_bytes:
        rec = make_record(rng, len(records))
        records.append(rec)
        size += len(json.dumps(rec, indent=2)) + 4
    return {"version": 3, "generated": "2024-06-11T10:00:00", "files": records}


def best(fn, repeat):
    """Best wall time of fn(), the freeing of its result included."""
    times = []
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def best_build(fn, repeat):
    """Best time to build fn()'s result, its freeing not included."""
    times = []
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def ratio_line(label, host, ours, host_name):
    if ours <= host:
        verdict = f"{host / ours:5.2f}x faster than {host_name}"
    else:
        verdict = f"{ours / host:5.2f}x slower than {host_name}"
    print(f"  {label:<26} {verdict}   ({ours * 1e3:7.1f} ms vs {host * 1e3:7.1f} ms)")


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--mb", type=float, default=20.0, help="document size in MB (indented form)")
    parser.add_argument("--repeat", type=int, default=5, help="repeats; the best is kept")
    args = parser.parse_args()
    timing = bench_package.development_module("_json_timing")
    bench_package.announce()

    obj = build_document(int(args.mb * 1e6))
    indented = json.dumps(obj, indent=2, ensure_ascii=True)
    line = json.dumps(obj)
    print(f"document: {len(obj['files'])} records, {len(indented) / 1e6:.1f} MB indented, "
          f"{len(line) / 1e6:.1f} MB one-line")

    # The core must produce exactly the host's text.
    assert timing.dump_parsed(indented, "indented", 1)[1] == indented
    assert timing.dump_parsed(indented, "line", 1)[1] == line
    assert _parity.loads(indented) == obj

    r = args.repeat
    gc.disable()
    try:
        print("what a Python caller sees (Python objects in and out):")
        host = best_build(lambda: json.loads(indented), r)
        full_loads = best_build(lambda: _parity.loads(indented), r)
        ratio_line("loads", host, full_loads, "json.loads")
        host_dump = best(lambda: json.dumps(obj, indent=2, ensure_ascii=True), r)
        full_dumps = best(lambda: _parity.dumps(obj, "indented"), r)
        ratio_line("dumps indented", host_dump, full_dumps, "json.dumps(indent=2)")
        host_dump_line = best(lambda: json.dumps(obj), r)
        full_dumps_line = best(lambda: _parity.dumps(obj, "line"), r)
        ratio_line("dumps one-line", host_dump_line, full_dumps_line, "json.dumps")

        print("core alone (text to a C++ value and back):")
        # Parsing builds the document; both sides are timed without freeing it.
        ours = timing.parse_only(indented, r)
        ratio_line("parse (indented text)", host, ours, "json.loads")
        host_line = best_build(lambda: json.loads(line), r)
        ours_line = timing.parse_only(line, r)
        ratio_line("parse (one-line text)", host_line, ours_line, "json.loads")
        host_free = best(lambda: json.loads(indented), r)
        ours_free = best(lambda: timing.parse_only(indented, 1), r)
        ratio_line("parse and free the result", host_free, ours_free, "json.loads")
        ours_dump = timing.dump_parsed(indented, "indented", r)[0]
        ratio_line("write indented", host_dump, ours_dump, "json.dumps(indent=2)")
        ours_dump_line = timing.dump_parsed(indented, "line", r)[0]
        ratio_line("write one-line", host_dump_line, ours_dump_line, "json.dumps")
        host_canon = best(lambda: json.dumps(obj, sort_keys=True), r)
        ours_canon = timing.dump_parsed(indented, "canonical", r)[0]
        ratio_line("write canonical", host_canon, ours_canon, "json.dumps(sort_keys)")

        print("conversions between Python objects and the C++ value:")
        to_py = timing.time_to_python(indented, r)
        ratio_line("to_python", host, to_py, "json.loads")
        from_py = timing.time_from_python(obj, r)
        ratio_line("from_python", host_dump_line, from_py, "json.dumps")
    finally:
        gc.enable()

    goals = [("core parse", host / ours), ("core indented write", host_dump / ours_dump)]
    missed = [name for name, x in goals if x < 4.0]
    print("goals (core at least 4x): " + ("met" if not missed else "goal missed for " + ", ".join(missed)))


if __name__ == "__main__":
    main()
