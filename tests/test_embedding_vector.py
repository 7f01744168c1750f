"""PlainVector and the vector functions of the embedding module."""
import math
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
PlainVector = embedding.PlainVector


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def test_basic_shape_access_and_tolist():
    v = PlainVector([1, 2.5])
    assert len(v) == 2
    assert v.shape == (2,)
    assert v.tolist() == [1.0, 2.5]
    assert v[-1] == 2.5
    assert v[0:1] == [1.0] and type(v[0:1]) is list
    assert v[5:10] == []
    assert list(v) == [1.0, 2.5]
    with pytest.raises(IndexError):
        v[2]
    with pytest.raises(IndexError):
        v[-3]
    with pytest.raises(TypeError):
        v["0"]


def test_elements_are_32_bit():
    assert PlainVector([0.1]).tolist() == [0.10000000149011612]
    assert embedding.create_vector([1e-46]).tolist() == [0.0]


def test_construction_copies_its_list():
    data = [1.0, 2.0]
    v = embedding.create_vector(data)
    data.append(3.0)
    data[0] = 9.0
    assert v.tolist() == [1.0, 2.0]


@pytest.mark.parametrize(
    "make", [PlainVector, PlainVector.from_list, embedding.create_vector], ids=["init", "from_list", "create_vector"]
)
@pytest.mark.parametrize("bad", [(1.0, 2.0), None, "12", PlainVector([1.0])])
def test_construction_takes_only_a_list(make, bad):
    with pytest.raises(TypeError, match="data must be list"):
        make(bad)


def test_empty_vector():
    v = PlainVector([])
    assert (len(v), v.shape, v.tolist(), embedding.vector_norm(v)) == (0, (0,), [], 0.0)
    assert (v / 5).tolist() == []
    assert (v / 0).tolist() == []


@pytest.mark.parametrize("size, expected", [(3, [0.0, 0.0, 0.0]), (0, []), (-2, [])])
def test_zeros(size, expected):
    assert PlainVector.zeros(size).tolist() == expected
    assert embedding.zeros_vector(size).tolist() == expected


def test_division_makes_a_new_32_bit_vector():
    v = PlainVector([3, 4])
    w = v / 5
    assert w.tolist() == [0.6000000238418579, 0.800000011920929]
    assert v.tolist() == [3.0, 4.0]
    assert w is not v
    with pytest.raises(ZeroDivisionError):
        v / 0
    with pytest.raises(TypeError):
        v / "5"
    with pytest.raises(TypeError):
        v * 2  # no other arithmetic


def test_norm_and_dot():
    assert embedding.vector_norm(PlainVector([3, 4])) == 5.0
    assert PlainVector.norm(PlainVector([3, 4])) == 5.0
    assert embedding.vector_dot(PlainVector([1, 2, 3]), PlainVector([4, 5])) == 14.0
    assert PlainVector.dot(PlainVector([]), PlainVector([1])) == 0.0


@pytest.mark.parametrize("call", [lambda: embedding.vector_norm([3, 4]), lambda: embedding.vector_dot(PlainVector([1]), [1])])
def test_measures_take_vectors(call):
    with pytest.raises(TypeError, match="must be PlainVector"):
        call()


@pytest.fixture(scope="module")
def client():
    return embedding.RemoteEmbeddingClient(api_url="http://127.0.0.1:9/unused")


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([1, 0], [0, 1], 0.0),
        ([1, 0], [-1, 0], -1.0),
        ([0, 0], [1, 1], 0.0),
        ([], [1, 1], 0.0),
        ([1, 1], [1, 1, 5], 2 / (math.sqrt(2) * math.sqrt(27))),
    ],
)
def test_cosine_similarity(client, a, b, expected):
    assert client.cosine_similarity(PlainVector(a), PlainVector(b)) == pytest.approx(expected, abs=1e-12)


def test_cosine_of_parallel_vectors_is_one(client):
    assert client.cosine_similarity(PlainVector([1, 2]), PlainVector([2, 4])) == pytest.approx(1.0)


def test_batch_cosine_similarity(client):
    q = PlainVector([1, 2])
    d = PlainVector([2, 1])
    assert client.batch_cosine_similarity(q, []) == []
    assert client.batch_cosine_similarity(q, None) == []
    assert client.batch_cosine_similarity(PlainVector([0, 0]), [d, d, d]) == [0.0, 0.0, 0.0]
    assert client.batch_cosine_similarity(q, [PlainVector([0, 0]), d]) == [0.0, client.cosine_similarity(q, d)]


def test_stack_vectors_keeps_the_list():
    a, b = PlainVector([1]), PlainVector([2])
    vectors = [a, b]
    batch = embedding.stack_vectors(vectors)
    assert batch is vectors and batch[0] is a and batch[1] is b
    assert embedding.stack_vectors([]) == []
    with pytest.raises(TypeError):
        embedding.stack_vectors((a, b))


finite = st.floats(min_value=-1e6, max_value=1e6, allow_nan=False)


@settings(max_examples=300, deadline=None)
@given(st.lists(finite, max_size=20), st.lists(finite, max_size=20))
def test_measures_match_the_host(client, a, b):
    """Dot, norm and cosine equal the same double-precision sums over the
    32-bit elements, done by the host."""
    fa, fb = [f32(x) for x in a], [f32(x) for x in b]
    dot = 0.0
    for x, y in zip(fa, fb):
        dot += x * y
    na = math.sqrt(sum(x * x for x in fa))
    nb = math.sqrt(sum(x * x for x in fb))
    va, vb = PlainVector(a), PlainVector(b)
    assert va.tolist() == fa
    assert embedding.vector_dot(va, vb) == dot
    assert embedding.vector_norm(va) == na
    cos = 0.0 if na == 0 or nb == 0 else dot / (na * nb)
    assert client.cosine_similarity(va, vb) == cos


def _gauss_vectors():
    import random
    rng = random.Random(11)
    return [[rng.gauss(0, 1) for _ in range(37)] for _ in range(20)]


@pytest.mark.parametrize("values", [[1e8, 1.0, -1e8, 1.0], [1.0, 1e8, 1.0, 1.0, -1e8], [3e38, 3e38],
                                    [float("inf"), 1.0], [float("nan"), 1.0], [-0.0, 0.0], []] + _gauss_vectors())
def test_norm_is_the_hosts_sum_bit_for_bit(values):
    """The norm is sqrt of the host's own sum() of the squares (compensated
    where the host's sum() is), while the dot product stays the plain loop."""
    v = PlainVector(values)
    fv = v.tolist()
    want = math.sqrt(sum(x * x for x in fv))
    assert struct.pack("d", embedding.vector_norm(v)) == struct.pack("d", want)
    dot = 0.0
    for x in fv:
        dot += x * x
    assert struct.pack("d", embedding.vector_dot(v, v)) == struct.pack("d", dot)
