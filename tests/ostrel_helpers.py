"""Host-side references for the history store tests: canonical text and ids
as the host's own json and hashlib compute them, and a file-tree snapshot to
prove that an operation touched nothing."""
import hashlib
import json
import os
import zlib


def canonical(data):
    """The canonical text of a map form: sorted keys, ", " and ": "."""
    return json.dumps(data, sort_keys=True)


def sha_of(data):
    return hashlib.sha256(canonical(data).encode("utf-8")).hexdigest()


def object_file(root, sha):
    return os.path.join(str(root), "objects", sha[:2], sha[2:])


def read_object_file(root, sha):
    with open(object_file(root, sha), "rb") as f:
        return json.loads(zlib.decompress(f.read()).decode("utf-8"))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tree_snapshot(root):
    """Every folder and file under root with its bytes and identity."""
    found = {}
    for folder, dirs, files in os.walk(str(root)):
        rel = os.path.relpath(folder, str(root))
        prefix = "" if rel == "." else rel + "/"
        found[prefix or "./"] = ("dir", sorted(dirs), sorted(files))
        for name in files:
            path = os.path.join(folder, name)
            st = os.stat(path)
            found[prefix + name] = (read_bytes(path), st.st_ino, st.st_mtime_ns)
    return found


def blob_map(content, memory_type="episodic", importance=0.5, tags=None, keywords=None,
             persons=None, metadata=None, created_at="2024-01-02T03:04:05.000006"):
    return {
        "type": "blob",
        "content": content,
        "memory_type": memory_type,
        "importance": importance,
        "tags": list(tags or []),
        "keywords": list(keywords or []),
        "persons": list(persons or []),
        "metadata": dict(metadata or {}),
        "created_at": created_at,
    }


def search_reference(contents, query, limit):
    """The ranking that search must give, over (sha, content) pairs in tree order."""
    q = query.lower()
    hits = []
    for sha, content in contents:
        low = content.lower()
        if q not in low:
            continue
        score = low.count(q) / len(low) if low else 0
        hits.append((sha, score))
    hits.sort(key=lambda h: h[1], reverse=True)
    return hits[:limit]
