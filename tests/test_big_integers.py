"""Integers of any size through the stores: the same bytes, ids, Python values
and arithmetic as the host's own json, hashlib and int give."""
import json
import zlib

import pytest

from corvane_support import agent_file, chunk, read_bytes, store, workdir, write_bytes  # noqa: F401
from json_support import same
from ostrel_helpers import canonical, object_file, sha_of
from quarrin_mcp.nimbrel import ostrel

INTEGERS = [2**64, -(2**63) - 1, 10**100, -(10**400), 2**64 - 1, -(2**63), 2**63]


def short(value):
    text = str(value)
    return text if len(text) <= 24 else f"{text[:4]}...({len(text)} chars)"


@pytest.mark.parametrize("value", INTEGERS, ids=short)
def test_agent_files_keep_any_integer(store, value):
    data = [{"file_path": "a.py", "token_estimate": value, "nested": [value, {"k": -value}]}]
    store._save_agent_data("bot", "file_contexts", data)
    path = agent_file(store, "bot", "file_contexts")
    assert read_bytes(path).decode() == json.dumps(data, indent=2)
    assert same(store._load_agent_data("bot", "file_contexts"), data)
    # A file another tool wrote, in another layout, reads as the host reads it.
    text = json.dumps([{"n": value}], separators=(",", ":"))
    write_bytes(path, text.encode())
    assert same(store._load_agent_data("bot", "file_contexts"), json.loads(text))


@pytest.mark.parametrize("value", INTEGERS, ids=short)
def test_chunk_registry_keeps_any_integer(store, value):
    record = chunk("f", hash_id="h1", start=value, end=value, token_count=value)
    store.cache_chunk(record)
    assert read_bytes(store.chunks_path).decode() == json.dumps({"h1": record}, indent=2)
    assert same(store.get_cached_chunk("h1"), record)
    # An entry another tool wrote survives the next load-modify-save unchanged.
    other = {"h2": {"hash_id": "h2", "size": value}}
    write_bytes(str(store.chunks_path), json.dumps(other).encode())
    assert same(store.get_cached_chunk("h2"), other["h2"])
    store.cache_chunk(chunk("g", hash_id="h3"))
    assert read_bytes(store.chunks_path).decode() == json.dumps({**other, "h3": chunk("g", hash_id="h3")}, indent=2)


@pytest.mark.parametrize("value", INTEGERS, ids=short)
def test_history_metadata_keeps_any_integer(tmp_path, value):
    metadata = {"v": value, "list": [value, 1], "inner": {"z": value, "a": -1}}
    blob = ostrel.MemoryBlob("c", metadata=metadata, created_at="2024-01-02T03:04:05.000006")
    assert same(blob.metadata, metadata)
    assert blob.sha == sha_of(blob.to_dict())
    assert ostrel.MemoryBlob.from_dict(blob.to_dict()).sha == blob.sha
    history = ostrel.Ostrel(str(tmp_path / "hist"))
    sha = history.store_blob(blob)
    assert read_bytes(object_file(history.root_path, sha)) == zlib.compress(canonical(blob.to_dict()).encode())
    # Read back as the host reads the stored text (its keys sorted).
    assert same(history.get_blob(sha).metadata, json.loads(canonical(blob.to_dict()))["metadata"])


def sessions(*counts):
    return [{"session_id": f"s{i}", "tokens_stored": hits, "tokens_retrieved": 0, "cache_hits": hits,
             "cache_misses": misses} for i, (hits, misses) in enumerate(counts)]


# Sums stay exact past 64 bits and the ratio is the host's true division.
@pytest.mark.parametrize(
    "counts",
    [
        [(2**63 - 1, 0), (2**63 - 1, 1)],
        [(10**30, 10**30)],
        [(2**64, 1), (3, 0)],
        [(1, 10**400)],
        [(10**400, 1)],
        [(-(10**40), 10**40 + 4), (2, 0)],
        [(10**30, -(10**30))],
        [(2**53 + 1, 2**70)],
    ],
)
def test_reports_sum_and_divide_integers_of_any_size(store, counts):
    store._save_agent_data("bot", "coding_sessions", sessions(*counts))
    hits = sum(h for h, _ in counts)
    total = hits + sum(m for _, m in counts)
    rate = round(hits / total * 100, 2) if total > 0 else 0
    report = store.get_token_savings_report("bot")
    assert same(report["total_tokens_stored"], hits)
    assert same(report["total_cache_hits"], hits)
    assert same(report["hit_rate"], rate)
    assert same(store.get_detailed_cache_stats("bot")["overview"]["cache_hit_rate"], rate)
    assert same(store.get_usage_report("bot")["sessions"]["total_cache_hits"], hits)


# Where the host itself fails (an int too large for a float meeting a float),
# so does the store, with the host's error.
@pytest.mark.parametrize("counts", [[(10**400, 0), (1.5, 0)], [(1.5, 0), (-(10**400), 0)]])
def test_reports_refuse_what_the_host_cannot_compute(store, counts):
    store._save_agent_data("bot", "coding_sessions", sessions(*counts))
    with pytest.raises(OverflowError, match="int too large to convert to float"):
        sum(h for h, _ in counts)
    with pytest.raises(OverflowError, match="int too large to convert to float"):
        store.get_token_savings_report("bot")


def test_counters_and_orderings_of_any_size(store):
    store.store_file_chunks("bot", "m.py", [chunk("main")])
    contexts = store._load_agent_data("bot", "file_contexts")
    contexts[0]["access_count"] = 2**64 - 1
    counts = [10**30, 2.5, -(10**30), 1e30, 10**30 + 1, 2**53 + 1, float(2**53)]
    contexts += [{"file_path": f"f{i}", "access_count": c, "token_estimate": c if isinstance(c, int) else 0}
                 for i, c in enumerate(counts)]
    store._save_agent_data("bot", "file_contexts", contexts)
    store.retrieve_file_context("bot", "m.py")
    assert same(store._load_agent_data("bot", "file_contexts")[0]["access_count"], 2**64)
    report = store.get_usage_report("bot")
    stored = store._load_agent_data("bot", "file_contexts")
    expected = sorted(stored, key=lambda c: c["access_count"], reverse=True)[:10]
    assert [e["file_path"] for e in report["most_accessed_files"]] == [c["file_path"] for c in expected]
    assert same(report["total_tokens_cached"], sum(c.get("token_estimate", 0) for c in stored))


# Integer arguments are of any size too: slice bounds act as the host's
# slice, and tokens add exactly into the stored counts.
@pytest.mark.parametrize(
    "limit, offset",
    [(10**30, 0), (2**64, -(2**64)), (10**30 + 2, -(10**30)), (-(10**30), 10**30 + 3), (2**63, 2**63 - 2),
     (1e30, -1.5), (3, -(2**70)), (True, 2)],
    ids=short,
)
def test_list_code_mems_takes_bounds_of_any_size(store, limit, offset):
    for name in "abcde":
        store.store_file_chunks("bot", name, [])
    names = [c["file_path"] for c in store._load_agent_data("bot", "file_contexts")]
    start = int(offset)
    expected = names[start:start + int(limit)]
    assert [i["file_path"] for i in store.list_code_mems("bot", limit, offset)["items"]] == expected


@pytest.mark.parametrize("tokens", [10**30, 2**63, -(2**70), 1e30, 2**63 - 1], ids=short)
def test_session_tokens_of_any_size_add_exactly(store, tokens):
    store.record_session_activity("bot", "s", "store", "a.py", tokens)
    store.record_session_activity("bot", "s", "store", "b.py", tokens)
    stored = store._load_agent_data("bot", "coding_sessions")[0]["tokens_stored"]
    assert same(stored, int(tokens) * 2)
    assert same(store.get_token_savings_report("bot")["total_tokens_stored"], int(tokens) * 2)
