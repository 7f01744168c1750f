"""The vector kernels picked by processor feature: every one gives the host's
scores bit for bit, and QUARRIN_DISABLE_CPU_FEATURES picks which one runs.

The scores are checked in this process (the widest kernels the machine runs)
and again in child interpreters with the switch set to each setting, so the
AVX2 and plain kernels are held to the host's formula on any machine that
has AVX-512 or AVX2. The vectors make the order of the additions show: large
and small magnitudes with cancellation, full-precision query values (a fused
multiply-add would round differently), lengths that leave lanes and groups
partly filled."""
import math
import os
import pathlib
import random
import struct
import subprocess
import sys
import textwrap

import pytest

import quarrin_mcp
from quarrin_mcp.nimbrel import vesker
from quarrin_mcp.nimbrel_coding import vontar
from quarrin_mcp.nimbrel_coding.vontar import Vontar

SWITCH = "QUARRIN_DISABLE_CPU_FEATURES"
PACKAGE_PARENT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parents[1])
HERE = pathlib.Path(__file__).resolve().parent


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def bits(values):
    return [struct.pack("d", x) for x in values]


def host_vec_score(query, chunk):
    """The retrieval's similarity as the host computes it for one chunk."""
    if not query or not chunk:
        return 0.0
    dot = sum(a * b for a, b in zip(query, chunk))
    mag_q = math.sqrt(sum(a * a for a in query)) or 1
    mag_c = math.sqrt(sum(b * b for b in chunk)) or 1
    cosine = dot / (mag_q * mag_c)
    return cosine if cosine > 0 else 0.0


def hard_value(rng, sign):
    """A 32-bit value from 1e-8 to 1e8 in magnitude, mostly of `sign`."""
    sign = sign if rng.random() < 0.8 else -sign
    return f32(sign * rng.uniform(1, 10) * 10.0 ** rng.randint(-8, 8))


def hard_corpus(seed, count, dim):
    """A query and `count` chunk vectors of `dim` values (and a few odd ones).

    The query's values are in full double precision, so each product rounds
    (a fused multiply-add would round once less). In each vector, pairs of
    huge values cancel exactly in the dot product, around values from 1e-8
    to 1e8 that mostly share the query's signs: the rounding errors of the
    huge sums swamp some of the small values, differently in each order of
    the additions. In every other vector the huge values are 1e10 to 1e20,
    where plain sums show their order and the scores stay above 0 (where
    they are not clamped); in the rest 1e30 to 1e38, where even the
    compensated sum's error term rounds."""
    rng = random.Random(seed)
    query = [rng.choice((-1, 1)) * rng.random() * 10.0 ** rng.randint(-3, 3) for _ in range(dim)]
    positions = list(range(dim))
    rng.shuffle(positions)
    pairs = [sorted(positions[k:k + 2]) for k in range(0, 2 * min(dim // 4, 16), 2)]
    for i, j in pairs:
        query[j] = query[i]

    def vector(length, huge):
        v = [hard_value(rng, math.copysign(1.0, query[i % dim])) for i in range(length)]
        for i, j in pairs:
            if j < length:
                v[i] = f32(rng.choice((-1, 1)) * rng.uniform(1, 3.4) * 10.0 ** rng.randint(*huge))
                v[j] = -v[i]
        return v

    chunks = {f"h{k}": vector(dim, (30, 37) if k % 2 else (10, 20)) for k in range(count)}
    # a few that leave the lanes: shorter, longer, and values that overflow
    # or are not numbers
    chunks["short"] = vector(max(1, dim // 2), (10, 20))
    chunks["long"] = vector(dim + 3, (30, 37))
    chunks["inf"] = [math.inf] + vector(dim, (10, 20))[1:]
    chunks["nan"] = vector(dim, (10, 20))[:-1] + [math.nan]
    chunks["huge"] = [f32(3e38)] * dim
    return query, chunks


def test_the_corpus_shows_the_order_of_additions():
    """Many scores above 0 come from dot products that differ when summed in
    another order, and most differ between the plain and the compensated
    form: a kernel that added in another order, or in the other form, would
    be caught under either host."""
    query, chunks = hard_corpus(1, 40, 96)
    vectors = [chunks[f"h{k}"] for k in range(40)]
    shown = other_form = 0
    for v in vectors:
        products = [a * b for a, b in zip(query, v)]
        s = sum(products)
        reordered = sum(products[::-1]) != s or sum(products[::2]) + sum(products[1::2]) != s
        shown += reordered and host_vec_score(query, v) > 0
        plain = 0.0
        for x in products:
            plain += x
        other_form += s != (math.fsum(products) if plain == s else plain)
    assert shown >= len(vectors) // 4 and other_form >= len(vectors) * 3 // 4, (shown, other_form)


@pytest.mark.parametrize("count, dim", [
    (1, 1), (7, 5), (8, 33), (17, 96),   # one lane group partly filled; a block of three groups
    (93, 768),                           # blocks of four groups and a rest; the embedding's length
    (40, 3),                             # shorter than a register's four values
])
def test_kernel_scores_equal_the_hosts_formula(tmp_path, count, dim):
    query, chunks = hard_corpus(count * 1000 + dim, count, dim)
    store = Vontar(str(tmp_path / "root"))
    store._save_vectors("agent", chunks)
    ids = list(chunks) + ["absent"]
    want = [host_vec_score(query, chunks.get(h)) for h in ids]
    for packed in (False, True):
        got = store._vec_scores("agent", query, ids, packed=packed)
        assert bits(got) == bits(want), (packed, [i for i, (a, b) in enumerate(zip(got, want)) if a != b])
    # A query shorter than the vectors sums over its own length.
    short = query[: (dim + 1) // 2]
    got = store._vec_scores("agent", short, ids, packed=True)
    assert bits(got) == bits([host_vec_score(short, chunks.get(h)) for h in ids])


def run_child(code, setting, flags=(), argv=()):
    """`code` in a child interpreter with the switch set to `setting` (None:
    unset), with the interpreter's `flags` and `argv` after the code."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [PACKAGE_PARENT, os.environ.get("PYTHONPATH")])))
    env.pop(SWITCH, None)
    if setting is not None:
        env[SWITCH] = setting
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code), *argv], capture_output=True,
                          text=True, env=env, timeout=600)


KERNELS = """
    from quarrin_mcp.nimbrel import vesker
    from quarrin_mcp.nimbrel_coding import vontar
    print(vontar._vec_kernel(), vesker._similarity_kernel())
"""


@pytest.fixture(scope="module")
def native():
    """The kernel the machine runs with no switch set."""
    done = run_child(KERNELS, None)
    assert done.returncode == 0, done.stderr
    code, memory = done.stdout.split()
    assert code == memory and code in ("avx512", "avx2", "plain")
    return code


def expected_kernel(native, setting):
    names = {n.strip().upper() for n in setting.split(",")}
    if "AVX2" in names:
        return "plain"
    if "AVX512F" in names and native == "avx512":
        return "avx2"
    return native


def test_this_process_runs_the_kernel_its_switch_leaves(native):
    want = expected_kernel(native, os.environ.get(SWITCH, ""))
    assert (vontar._vec_kernel(), vesker._similarity_kernel()) == (want, want)


@pytest.mark.parametrize("setting", ["", "AVX512F", "AVX2", "avx512f , Avx2", "AVX512F,AVX2,"])
def test_the_switch_picks_the_kernel(native, setting):
    done = run_child(KERNELS, setting, flags=("-W", "error"))
    assert done.returncode == 0, done.stderr
    want = expected_kernel(native, setting)
    assert done.stdout.split() == [want, want]
    assert done.stderr == ""


@pytest.mark.parametrize("setting", ["AVX512F", "AVX2"])
def test_every_kernel_gives_the_hosts_scores(setting):
    """This file's score tests and the memory half's, under each setting."""
    tests = ["test_cpu_kernels.py::test_kernel_scores_equal_the_hosts_formula",
             "test_cpu_kernels.py::test_this_process_runs_the_kernel_its_switch_leaves",
             "test_vontar.py::test_similarity_equals_the_hosts_formula_bit_for_bit",
             "test_vontar.py::test_similarity_follows_the_hosts_sum_on_hard_cases",
             "test_vesker_rankers.py::test_semantic_scores_equal_cosine_similarity_bit_for_bit"]
    done = run_child("import sys, pytest; sys.exit(pytest.main(sys.argv[1:]))", setting,
                     argv=["-q", "-p", "no:cacheprovider", *(str(HERE / t) for t in tests)])
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]


@pytest.mark.parametrize("setting, unknown, kernel", [
    ("AVX2, NOT_A_FEATURE,,", "NOT_A_FEATURE", "plain"),
    ("sse9,avx512", "sse9,avx512", None),  # nothing known: the machine's own kernels
])
def test_unknown_names_are_ignored_with_one_warning(native, setting, unknown, kernel):
    message = (f"RuntimeWarning: {SWITCH}: unknown CPU feature names ignored: {unknown} "
               "(the engine knows AVX2 and AVX512F)")
    # Both modules load the core and set themselves up: one warning.
    done = run_child(KERNELS, setting)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [kernel or native] * 2
    assert [line for line in done.stderr.splitlines() if "Warning" in line] == [
        line for line in done.stderr.splitlines() if line.endswith(message)]
    assert done.stderr.count(message) == 1
    # A host that makes warnings errors sees the import fail with the
    # warning as its cause, as for any warning raised at import; the process
    # ends normally.
    done = run_child(KERNELS, setting, flags=("-W", "error::RuntimeWarning"))
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert lines[-1] == "ImportError: initialization failed" and message in lines
