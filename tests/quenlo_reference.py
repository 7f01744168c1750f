"""A plain reference of code retrieval's ranking, for comparing the engine
result for result on small corpora. Straightforward on purpose: every chunk
is derived afresh, every signal computed the obvious way, with the host's
own str, re, os.path and math."""

import math
import os
import re
import string

STOP_WORDS = frozenset(
    "is the a an and or in on with how what where to for of can you explain from pull context only which does do "
    "that this it but not at by are be been has have was were show me all about tell describe give find list get "
    "there when if then so also my i we us our your its any some each every just need want like use used using "
    "would could should will shall may might must".split()
)
BROAD_INTENT_SIGNALS = frozenset(
    "all every list show related overview relevant associated connected involved".split()
)
FILE_EXTENSIONS = frozenset(
    ".py .js .ts .jsx .tsx .java .go .rs .rb .php .c .cpp .h .hpp .cs .swift .kt .scala .vue .svelte .html .css "
    ".scss .json .yaml .yml .toml .xml .md .txt .sh .bash .sql .r .m .lua .zig".split()
)
TYPE_QUERY_WORDS = frozenset(
    "class function module block import classes functions modules blocks method methods".split()
)
PUNCT = string.punctuation


def decompose_compound(token):
    parts = set()
    clean = token.strip(PUNCT)
    if not clean:
        return parts
    if "_" in clean:
        for piece in clean.split("_"):
            piece = piece.lower().strip()
            if len(piece) >= 2:
                parts.add(piece)
    for m in re.findall(r"[a-z]+|[A-Z]+(?=[A-Z][a-z]|$)|[A-Z][a-z]*", clean):
        m = m.lower().strip()
        if len(m) >= 2:
            parts.add(m)
    parts.add(clean.lower())
    return parts


def extract_line_numbers(query):
    found = []
    for m in re.finditer(r"\blines?\s*:?\s*(\d+)", query, re.I):
        n = int(m.group(1))
        if n < 2**63:  # a number beyond 64 bits is left out
            found.append(n)
    for m in re.finditer(r"\b(\d{3,})\b", query):
        n = int(m.group(1))
        if n < 50000:
            found.append(n)
    return found


def expand_concepts(keywords, concept_map, synonym_map):
    out = set(keywords)
    for kw in keywords:
        if kw in concept_map:
            out.update(concept_map[kw])
        if kw in synonym_map:
            out.update(synonym_map[kw])
    return out


def detect_query_intent(query):
    q = query.lower()
    if re.search(r"\bline\s*\d+", q):
        return "line"
    if re.search(r"\b(all|every|list|show me|overview)\b", q):
        return "broad"
    if re.search(r"\b(how is|where is|which.*use|interact|call)\b", q):
        return "usage"
    words = [w for w in q.split() if w not in STOP_WORDS]
    return "symbol" if len(words) <= 2 else "concept"


def text_bag(chunk):
    bag = set()
    for kw in chunk.get("keywords", []):
        bag.add(kw.lower())
    bag.update(re.findall(r"[a-z0-9_]+", chunk.get("summary", "").lower()))
    bag.update(re.findall(r"[a-z0-9_]+", chunk.get("content", "").lower()))
    name = chunk.get("name", "").lower()
    if name:
        bag.add(name)
        bag.update(decompose_compound(name))
    return bag


def split_query(query, top_k):
    """The search entry's token rules: (query, file filter, route tokens, count)."""
    file_filter = None
    routes = []
    for token in query.split():
        clean = token.strip(PUNCT)
        if not clean:
            continue
        ext = os.path.splitext(clean)[1]
        if ext and ext.lower() in FILE_EXTENSIONS:
            file_filter = clean
            query = query.replace(token, "").strip()
            break
        if "/" in clean and not ext:
            routes.append(clean)
    if not query:
        query = "summary overview"
    broad = any(w in BROAD_INTENT_SIGNALS for w in query.lower().split())
    if broad and top_k >= 5:
        top_k = max(top_k, 8)
    return query, file_filter, routes, top_k


def hybrid_search(contexts, vectors, query_vector, query, top_k, alpha, concept_map, synonym_map,
                  file_filter=None, route_tokens=None, file_paths_filter=None):
    intent = detect_query_intent(query)
    keywords = set()
    for w in query.split():
        w = w.lower().strip(PUNCT)
        if w and w not in STOP_WORDS:
            keywords.add(w)
            keywords.update(decompose_compound(w))
    keywords.discard("")
    original = set(keywords)
    keywords = expand_concepts(keywords, concept_map, synonym_map)
    lines = extract_line_numbers(query)
    route_patterns = []
    for rt in route_tokens or []:
        rp = rt.strip(PUNCT)
        route_patterns.append(rp)
        for seg in rp.split("/"):
            if seg and seg not in STOP_WORDS:
                keywords.add(seg.lower())
    path_filter = {os.path.normpath(p) for p in file_paths_filter} if file_paths_filter else None
    candidates = []
    for ctx in contexts:
        path = ctx.get("file_path", "")
        if path_filter is not None and os.path.normpath(path) not in path_filter:
            continue
        if file_filter:
            nf = file_filter.replace("\\", "/").lower()
            pl = path.lower()
            if nf not in pl and nf.split("/")[-1] not in pl.split("/")[-1]:
                continue
        for chunk in ctx.get("chunks", []):
            candidates.append((chunk, path))
    total = max(1, len(candidates))
    df = {}
    for chunk, _ in candidates:
        bag = text_bag(chunk)
        for kw in original:
            if kw in bag:
                df[kw] = df.get(kw, 0) + 1

    def idf(t):
        return math.log((total + 1) / (df.get(t, 0) + 1)) + 1

    hits = []
    for chunk, path in candidates:
        vec = 0.0
        key = chunk.get("hash_id") or chunk.get("embedding_id")
        cv = vectors.get(key) if isinstance(key, str) and key else None
        if query_vector and cv:
            try:
                dot = 0.0
                for a, b in zip(query_vector, cv):
                    dot += a * b
                mq = math.sqrt(sum(x * x for x in query_vector)) or 1.0
                mc = math.sqrt(sum(x * x for x in cv)) or 1.0
                cos = dot / (mq * mc)
                vec = cos if cos > 0 else 0.0
            except Exception:
                vec = 0.0
        kws = set()
        for k in chunk.get("keywords", []):
            kws.add(k.lower())
            kws.update(decompose_compound(k))
        name = chunk.get("name", "").lower()
        name_parts = decompose_compound(name)
        summary = chunk.get("summary", "").lower()
        content = chunk.get("content", "").lower()
        ctype = chunk.get("type", "").lower()
        summary_words = set(re.findall(r"[a-z0-9_]+", summary))
        content_words = set(re.findall(r"[a-z0-9_]+", content)) if content else set()
        wide = kws | summary_words | content_words | name_parts | {name}
        kw = 0.0
        if keywords:
            overlap = keywords & wide
            base = 0.0
            if overlap:
                idf_sum = sum(idf(t) for t in overlap & original)
                idf_total = sum(idf(t) for t in original) or 1.0
                base = min(1.0, idf_sum / idf_total * 0.7 + 0.3 * len(overlap - original) * 0.1)
            nb = 0.0
            for q in keywords:
                if q == name:
                    nb = 0.8
                    break
                if q in name_parts:
                    nb = max(nb, 0.5)
                elif q in name:
                    nb = max(nb, 0.4)
            so = original & summary_words
            sb = len(so) / len(original) * 0.4 if so else 0.0
            cb = 0.0
            if content:
                ch = original & content_words
                if ch:
                    cb = min(len(ch) / len(original) * 0.35, 0.35)
            rb = 0.0
            for rp in route_patterns:
                if rp in content or rp in summary:
                    rb = 0.6
                    break
            tb = 0.0
            mentions = keywords & TYPE_QUERY_WORDS
            if mentions and ctype:
                if any(m.rstrip("s") == ctype or m == ctype for m in mentions):
                    tb = 0.2
            relb = 0.0
            if "." in name:
                parent = name.split(".")[0]
                if parent in keywords or any(len(q) >= 4 and q in parent for q in keywords):
                    relb = 0.3
            bb = 0.0
            words = [w for w in query.lower().split() if w not in STOP_WORDS]
            for i in range(len(words) - 1):
                if f"{words[i]} {words[i + 1]}" in summary:
                    bb = 0.25
                    break
            kw = min(1.0, base + nb + sb + cb + rb + tb + relb + bb)
        line = 0.0
        if lines:
            start = chunk.get("start_line", 0)
            end = chunk.get("end_line", 0)
            if not (start == 0 and end == 0):
                span = max(1, end - start)
                for n in lines:
                    if start <= n <= end:
                        line = max(line, 0.5 + 0.4 * min(1.0, 20.0 / span))
                    elif abs(n - start) <= 10 or abs(n - end) <= 10:
                        line = max(line, 0.3)
        ea = {"symbol": 0.35, "usage": 0.4, "broad": 0.45, "line": 0.3}.get(intent, alpha)
        final = vec * ea + kw * (1 - ea) + line
        if final > 0.01:
            drop = {"hash_id", "embedding_id", "vector", "token_count", "language"}
            summary_chunk = {k: v for k, v in chunk.items() if k not in drop}
            hits.append({"file_path": path, "chunk": summary_chunk, "score": round(final, 3),
                         "_exact": final})
    hits.sort(key=lambda h: h["score"], reverse=True)
    return hits[:top_k]
