"""Cost of chunking Python source against the floor of parsing it.

Reads every .py file under a library folder (default: the running host's
standard library, sysconfig's "stdlib" path) as
the code context API reads files (UTF-8 with undecodable bytes replaced,
universal newlines), then times, in the same run and over the same texts:

- floor: the host's ast.parse of every text, trees discarded;
- chunk: PythonChunker().chunk_file(text, path) of every text;
- chunk+maps: the same, with to_dict() of every chunk, as indexing does.

Each figure is the best of several rounds, printed as a ratio to the floor.
It also checks that no error escapes and that every chunk's lines lie inside
its file.
"""
import ast
import os
import sys
import sysconfig
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker  # noqa: E402

# The corpus every benchmark of source files reads unless told another: the
# standard library of the interpreter that runs it.
STDLIB = sysconfig.get_paths()["stdlib"]

ROUNDS = 5


def read_library(root):
    texts = []
    for folder, dirs, files in os.walk(root):
        # A self-built interpreter keeps its installed packages inside its
        # library folder: they are not the standard library.
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages"))
        for name in sorted(files):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    texts.append((path, handle.read()))
    return texts


def parse_all(texts):
    for _, text in texts:
        try:
            ast.parse(text)
        except SyntaxError:
            pass


def chunk_all(texts):
    chunker = PythonChunker()
    for path, text in texts:
        chunker.chunk_file(text, path)


def chunk_and_map_all(texts):
    chunker = PythonChunker()
    for path, text in texts:
        for chunk in chunker.chunk_file(text, path):
            chunk.to_dict()


def best_time(fn, texts):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        fn(texts)
        times.append(time.perf_counter() - start)
    return min(times)


def check(texts):
    chunker = PythonChunker()
    chunks = 0
    for path, text in texts:
        lines = len(text.splitlines())
        for chunk in chunker.chunk_file(text, path):
            record = chunk.to_dict()
            chunks += 1
            if not 1 <= record["start_line"] <= max(record["end_line"], 1) <= max(lines, 1):
                raise AssertionError(f"{path}: chunk {record['name']} lies outside the file")
    return chunks


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("library", nargs="?", default=STDLIB, help="the folder whose .py files are read")
    args = parser.parse_args()
    bench_package.announce()
    texts = read_library(args.library)
    size = sum(len(text) for _, text in texts)
    chunks = check(texts)
    print(f"{len(texts)} files, {size / 1e6:.1f} M characters, {chunks} chunks; "
          "no error escaped, every chunk inside its file")

    floor = best_time(parse_all, texts)
    chunk = best_time(chunk_all, texts)
    mapped = best_time(chunk_and_map_all, texts)
    print(f"{'measure':12} {'ratio to ast.parse':>18}")
    print(f"{'ast.parse':12} {1.0:18.2f}")
    print(f"{'chunk':12} {chunk / floor:18.2f}")
    print(f"{'chunk+maps':12} {mapped / floor:18.2f}")


if __name__ == "__main__":
    main()
