"""Speed of the regex layer against the host's `re`, on the same texts.

Prints each figure as a ratio to the host measured in the same run (below 1
means faster than the host), plus a linearity check: time per character on
a text four times longer, over time per character on the shorter one (near
1 when a scan is linear). With --form explicit (or native) the patterns
write \\w \\d \\b... in that form rather than the one the engine picks for
this host.
"""
import random
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp import _parity as P  # noqa: E402

WORDS = ["def", "class", "return", "value", "héllo", "wörld", "東京", "data_1", "x", "(", ")", "{", "}",
         "\n", "    ", "\"quoted\"", "/api/v1/{id}", "#", "TODO", "😀", "=", ",", ".", "\u00a0", "\t"]


def make_text(n_chars, seed=1):
    rnd = random.Random(seed)
    parts, size = [], 0
    while size < n_chars:
        w = rnd.choice(WORDS)
        parts.append(w)
        parts.append(" " if rnd.random() < 0.7 else "")
        size += len(w) + 1
    return "".join(parts)


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


CASES = [
    ("findall \\b\\w+\\b", lambda t: P.re_findall(r"\b\w+\b", t), lambda t: re.findall(r"\b\w+\b", t)),
    ("finditer (\\w+)\\s*\\(", lambda t: P.re_finditer_spans(r"(\w+)\s*\(", t),
     lambda t: [tuple(m.span(g) for g in range(2)) for m in re.finditer(r"(\w+)\s*\(", t)]),
    ("sub \\s+", lambda t: P.re_sub(r"\s+", " ", t), lambda t: re.subn(r"\s+", " ", t)),
    ("sub template", lambda t: P.re_sub(r"(\w+)=", r"<\1>", t), lambda t: re.subn(r"(\w+)=", r"<\1>", t)),
    ("split [,.]", lambda t: P.re_split(r"[,.]\s*", t), lambda t: re.split(r"[,.]\s*", t)),
    ("search no match", lambda t: P.re_search(r"zzz\d+qq", t), lambda t: re.search(r"zzz\d+qq", t)),
    ("findall \\bdef\\b|\\d+", lambda t: P.re_findall(r"\bdef\b|\d+", t),
     lambda t: re.findall(r"\bdef\b|\d+", t)),
    ("findall (?i)\\b(?:todo|data)\\b", lambda t: P.re_findall(r"(?i)\b(?:todo|data)\b", t),
     lambda t: re.findall(r"(?i)\b(?:todo|data)\b", t)),
    ("findall string literal", lambda t: P.re_findall(r'"(?:[^"\\]|\\.)*"', t),
     lambda t: re.findall(r'"(?:[^"\\]|\\.)*"', t)),
]


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--form", choices=["auto", "native", "explicit"], default="auto",
                        help="how the patterns write their classes (auto: the engine's pick for this host)")
    args = parser.parse_args()
    bench_package.announce()
    form = P.re_class_form(args.form)
    text = make_text(1_000_000)
    print(f"class form: {form}")
    print(f"text: {len(text)} code points, {len(text.encode())} bytes")
    for name, ours, host in CASES:
        assert ours(text) is not None or host(text) is None
        ratio = best_of(lambda: ours(text)) / best_of(lambda: host(text))
        print(f"{name:28s} ours/host time ratio: {ratio:.2f}")
    long_text = make_text(4_000_000, seed=2)
    for name, ours, _ in CASES[:3]:
        per_char_short = best_of(lambda: ours(text), 3) / len(text)
        per_char_long = best_of(lambda: ours(long_text), 3) / len(long_text)
        print(f"{name:28s} linearity (4x text, per char): {per_char_long / per_char_short:.2f}")


if __name__ == "__main__":
    main()
