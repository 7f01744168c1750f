"""Speed of the core's str functions against the host's own str methods on
the same text, through the _parity module (so each figure includes the
conversion of the argument and the result).

Prints, for each function and text, time(core) / time(host): below 1.0 the
core is faster.
"""
import random
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp import _parity  # noqa: E402


def make_texts():
    rnd = random.Random(7)
    words = ["def", "return", "self", "value", "index", "chunk", "score", "for", "in", "the"]
    ascii_text = "".join(
        rnd.choice(words) + rnd.choice([" ", " ", " ", "\n", "  ", ", ", "\t"]) for _ in range(200_000)
    )
    mixed_words = words + ["café", "naïve", "ΟΔΟΣ", "данные", "記憶", "😀", "İstanbul"]
    mixed_text = "".join(
        rnd.choice(mixed_words) + rnd.choice([" ", " ", "\n", "\u3000", "\r\n"]) for _ in range(200_000)
    )
    # Padded, so strip has to cut (the host returns an unstripped str as is).
    return {"ascii": " " + ascii_text + " ", "mixed": "\u3000" + mixed_text + "\u3000"}


CASES = [
    ("lower", _parity.lower, str.lower),
    ("split", _parity.split, str.split),
    ("splitlines", _parity.splitlines, str.splitlines),
    ("strip", _parity.strip, str.strip),
    ("collapse_whitespace", _parity.collapse_whitespace, lambda s: " ".join(s.split())),
]


def best(fn, arg, number=5):
    return min(timeit.repeat(lambda: fn(arg), number=number, repeat=5)) / number


def main():
    bench_package.argument_parser(__doc__).parse_args()
    bench_package.announce()
    texts = make_texts()
    print(f"{'function':22} {'text':6} {'core/host':>9}")
    for name, ours, host in CASES:
        for label, text in texts.items():
            assert ours(text) == host(text)
            ratio = best(ours, text) / best(host, text)
            print(f"{name:22} {label:6} {ratio:9.2f}")


if __name__ == "__main__":
    main()
