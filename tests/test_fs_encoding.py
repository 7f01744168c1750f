"""Paths under the host's file-system encoding, whatever the locale makes it.

A host started under de_DE.ISO-8859-1 or ja_JP.EUC-JP encodes a path with
that locale's codec (os.fsencode), not UTF-8: the engine must put its files
where the host looks, find the files the host made, and refuse a name the
codec cannot hold as the host does. Each case runs in a child started under
the locale, compared with the host's own os functions there.
"""
import json

import pytest

from locale_env import HOST_CONVERTED_LOCALES, NOT_UTF8, ChildEnv, locales, run_child  # noqa: F401

# Every locale the tables are read for, those converted through the host,
# and UTF-8 as the common case.
ENCODINGS = NOT_UTF8 + list(HOST_CONVERTED_LOCALES) + ["C.UTF-8"]


def child_env(locales, name):
    if name == "C.UTF-8":
        return ChildEnv(lang=name)
    return ChildEnv(lang=name, locpath=locales.require(name))


# Conversions in both directions against os.fsencode / os.fsdecode: every
# sequence of up to two bytes and the three-byte ones of each prefix the
# decoder wants more after, then random names mixing what the codec holds
# with escaped bytes, other surrogates and characters it cannot hold. A
# sequence that decodes to two characters (BIG5-HKSCS's "\u00ca\u0304", JIS
# X 0213's "\u304b\u309a") is one piece of those names, and each such pair
# is also tried next to what may or may not join it.
CONVERSIONS = r'''
import os, random, sys
from quarrin_mcp import _parity
from locale_env import write_result

def outcome(f, x):
    try:
        return ("ok", f(x))
    except UnicodeError as e:
        return (type(e).__name__, str(e), e.start, e.end, e.encoding, e.reason)

wrong = []
def same(kind, f, g, x):
    a, b = outcome(f, x), outcome(g, x)
    if a != b and len(wrong) < 20:
        wrong.append([kind, ascii(x), ascii(a), ascii(b)])

names = [bytes([a]) for a in range(256)] + [bytes([a, b]) for a in range(128, 256) for b in range(256)]
longer = [n for n in names if len(n) == 2 and os.fsdecode(n + b"\xa1\xa1") != os.fsdecode(n) + os.fsdecode(b"\xa1\xa1")]
names += [p + bytes([c]) for p in longer[:64] for c in range(256)]
for n in names:
    same("decode", os.fsdecode, _parity.fs_decode, n)
    same("decode", os.fsdecode, _parity.fs_decode, b"x" + n + b"/y")

held = sorted({c for n in names for c in os.fsdecode(n) if not 0xdc80 <= ord(c) <= 0xdcff})
def one_sequence(n, t):
    """Whether the name `n`, read as `t`, is one sequence for several characters."""
    return (len(t) > 1 and not any(0xdc80 <= ord(c) <= 0xdcff for c in t)
            and all(os.fsdecode(n[:k]) + os.fsdecode(n[k:]) != t for k in range(1, len(n))))

pairs = sorted({t for n, t in zip(names, map(os.fsdecode, names)) if one_sequence(n, t)})
for a, b in ((t[:1], t[1:]) for t in pairs):
    for s in [a + b, a, b, b + a, a + a + b, a + b + b, a + b + a + b, "x" + a + b + "/y", a + "/" + b,
              a + "\udc80" + b, a + "\udce9", a + "\U0001f600", a + b + "\U0001f600", "\U0001f600" + a + b]:
        same("encode", os.fsencode, _parity.fs_encode, s)
        host = outcome(os.fsencode, s)
        if host[0] == "ok":
            same("decode", os.fsdecode, _parity.fs_decode, host[1])
pool = held + pairs + ["\udc80", "\udce9", "\udcff", "\ud800", "\udc10", "\U0001f600", "\u20ac", "\xe9", "\u0436",
               "\u011f", "\u30c7", "\xa5", "\u203e", "\ufffd", "\u6570", "a", "/", "."]
rnd = random.Random(7)
for _ in range(20000):
    s = "".join(rnd.choice(pool) for _ in range(rnd.randint(1, 6)))
    same("encode", os.fsencode, _parity.fs_encode, s)
    b = bytes(rnd.choice([rnd.randint(0, 255), rnd.randint(0x80, 0xff), 0x8f, 0x8e, 0x2f]) for _ in range(rnd.randint(1, 6)))
    same("decode", os.fsdecode, _parity.fs_decode, b)
# A character that is only ever half of a pair may not encode alone.
for c in held + pairs:
    same("round trip", lambda x: os.fsdecode(os.fsencode(x)), lambda x: _parity.fs_decode(_parity.fs_encode(x)), c)
write_result({"encoding": sys.getfilesystemencoding(), "pairs": pairs, "wrong": wrong})
'''


# Two characters the codec writes as one sequence, which the conversions
# above must meet under these locales.
PAIRS = {
    "zh_HK.BIG5-HKSCS": ["\u00ca\u0304", "\u00ca\u030c", "\u00ea\u0304", "\u00ea\u030c"],
    "ja_JP.EUC-JISX0213": ["\u304b\u309a", "\u00e6\u0300", "\u02e9\u02e5"],
    "ja_JP.SHIFT_JISX0213": ["\u304b\u309a", "\u00e6\u0300", "\u02e9\u02e5"],
}


@pytest.mark.parametrize("name", ENCODINGS)
def test_conversions_equal_the_hosts(locales, tmp_path, name):
    result = run_child(CONVERSIONS, env=child_env(locales, name), cwd=tmp_path)
    assert result["wrong"] == [], result["encoding"]
    assert set(PAIRS.get(name, [])) <= set(result["pairs"])


# The engine's own files and the files it reads, under a non-ASCII name the
# codec holds, and a name it cannot hold.
WORKLOAD = r'''
import json, os, sys
from quarrin_mcp import _parity
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel
from locale_env import write_result

# JSON in hex digits: a command line reaches the child in its locale's
# encoding, which may not keep even ASCII ("\\" is a yen sign under
# SHIFT_JISX0213).
held, foreign = json.loads(bytes.fromhex(sys.argv[1]))
out = {}

m = LocalDravik(held + "-data", enable_vectors=False)
m.add_memory(held, "hello " + held)
out["folders"] = sorted(n for n in os.listdir(".") if n.endswith("-data"))
again = LocalDravik(held + "-data", enable_vectors=False)
out["memories"] = [x["content"] for x in again.list_memories(held)]

with open(held + ".py", "w", encoding="utf-8") as f:
    f.write("def f():\n    return 1\n")
indexed = Tamsel("code-root").index_file("me", held + ".py")
out["indexed"] = indexed.get("status", "ok"), indexed.get("file_path")

store = CodingContextStore("contexts")
store.store_file_chunks("me", held + ".py", [{"name": "f", "content": "def f()", "hash_id": "h"}])
out["stale"] = store.invalidate_stale("me")

def host_error(f, *args):
    try:
        f(*args)
    except Exception as e:
        return [type(e).__name__, getattr(e, "encoding", None), getattr(e, "reason", None),
                getattr(e, "filename", None), getattr(e, "strerror", None)]
    return None

# A name the codec cannot hold: the host's own refusal, from the engine.
out["foreign"] = [host_error(os.fsencode, foreign), host_error(LocalDravik, foreign + "-data")]
out["foreign_dir"] = [host_error(os.mkdir, foreign), host_error(_parity.make_dir, foreign)]
# An OS error names the file as the host does.
missing = held + "-missing"
out["missing"] = [host_error(open, missing, "rb"), host_error(_parity.read_file, missing)]
try:
    open(missing, "rb")
except OSError as e:
    host_text = str(e)
try:
    _parity.read_file(missing)
except OSError as e:
    out["missing_text"] = [host_text, str(e)]
# Listings and the working folder as the host's: a name of bytes the codec
# cannot read comes back escaped.
os.mkdir(held + "-dir")
open(os.path.join(os.fsencode(held + "-dir"), b"\xff\xfe" + os.fsencode(held)), "wb").close()
open(os.path.join(held + "-dir", held + ".txt"), "w").close()
out["listing"] = [sorted(os.listdir(held + "-dir")), sorted(_parity.list_dir(held + "-dir"))]
os.chdir(held + "-dir")
out["cwd"] = [os.getcwd(), _parity.current_dir()]
write_result(out)
'''

# (locale, a name its codec holds, one it cannot)
NAMES = [
    ("de_DE.ISO-8859-1", "caf\xe9-M\xfcller", "\u6570\u636e"),
    ("tr_TR.ISO-8859-9", "\u011f\xfcl-\u0130stanbul", "\u20ac"),
    ("ru_RU.ISO-8859-5", "\u0434\u0430\u043d\u043d\u044b\u0435", "caf\xe9"),
    ("ja_JP.EUC-JP", "\u30c7\u30fc\u30bf-caf\xe9", "\U0001f600"),
    # Converted by the host itself, from calls that have let the GIL go.
    ("ko_KR.EUC-KR", "\ub370\uc774\ud130", "\U0001f600"),
    # Two characters the codec writes as one sequence.
    ("zh_HK.BIG5-HKSCS", "\u00ca\u0304-\u00ea\u030c-\u8cc7\u6599", "\U0001f600"),
    ("ja_JP.EUC-JISX0213", "\u304b\u309a-\u00e6\u0300-\u30c7\u30fc\u30bf", "\U0001f600"),
    ("ja_JP.SHIFT_JISX0213", "\u304b\u309a-\u00e6\u0300-\u30c7\u30fc\u30bf", "\U0001f600"),
    ("C.UTF-8", "caf\xe9-\u30c7\u30fc\u30bf", "\ud800"),
]


@pytest.mark.parametrize("name, held, foreign", NAMES)
def test_files_are_where_the_host_looks(locales, tmp_path, name, held, foreign):
    r = run_child(WORKLOAD, json.dumps([held, foreign]).encode().hex(), env=child_env(locales, name), cwd=tmp_path)
    assert r["folders"] == [held + "-data"]
    assert r["memories"] == ["hello " + held]
    assert r["indexed"] == ["ok", held + ".py"]
    assert r["stale"]["invalidated"] == 0
    host, engine = r["foreign"]
    assert engine is not None and engine[:3] == host[:3]
    assert r["foreign_dir"][0] == r["foreign_dir"][1]
    assert r["missing"][0] == r["missing"][1]
    assert r["missing_text"][0] == r["missing_text"][1]
    assert r["listing"][0] == r["listing"][1] and len(r["listing"][0]) == 2
    assert r["cwd"][0] == r["cwd"][1]
