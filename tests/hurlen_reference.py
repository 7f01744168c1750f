"""A plain Python retriever written from the retrieval rules, over the vector
store's own hybrid_search, to hold the optimised one against."""

import re
from datetime import datetime, timedelta

STOPWORDS = frozenset(
    "a an the is are was were be been being have has had do does did will would could should may might must "
    "shall can need to of in for on with at by from as what when where why how who which that this these "
    "those and but or if because until while about against i me my we our you your he him his she her it "
    "its they them their am all each few more most other some such no nor not only own same so than too very "
    "just user agent tell know remember recall find search get show".split())
QUESTION_WORDS = ("what", "when", "where", "why", "how", "who", "which")
TIME_PATTERNS = [
    (r"\btoday\b", "today", timedelta(days=0)),
    (r"\byesterday\b", "yesterday", timedelta(days=1)),
    (r"\blast\s+week\b", "last_week", timedelta(weeks=1)),
    (r"\blast\s+month\b", "last_month", timedelta(days=30)),
    (r"\bthis\s+week\b", "this_week", timedelta(weeks=1)),
    (r"\bthis\s+month\b", "this_month", timedelta(days=30)),
    (r"\brecent(ly)?\b", "recent", timedelta(days=7)),
]


def time_filter(query, now):
    for pattern, name, window in TIME_PATTERNS:
        if re.search(pattern, query, re.IGNORECASE):
            return {"type": name, "start": (now - window).isoformat(), "end": now.isoformat()}
    return None


def complexity(query, keywords, persons, tf):
    score = 0.0
    score += min(len(query.split()) / 20, 0.3)
    score += min(len(keywords) / 10, 0.2)
    if persons:
        score += min(len(persons) / 5, 0.2)
    if tf:
        score += 0.1
    if any(w in query.lower() for w in QUESTION_WORDS):
        score += 0.1
    if " and " in query.lower() or "," in query:
        score += 0.1
    return min(score, 1.0)


def analyze(query, now):
    lower = query.lower()
    persons = [t for t in query.split() if t[0].isupper() and len(t) >= 2 and t.lower() not in STOPWORDS]
    tf = time_filter(lower, now)
    keywords = [w for w in lower.split() if w not in STOPWORDS and len(w) > 2]
    return {"keywords": keywords, "persons": persons, "time_filter": tf, "entities": [],
            "complexity": complexity(query, keywords, persons, tf), "original_query": query}


def dynamic_k(analysis, base_k):
    k_dyn = int(base_k * (1 + 1.0 * analysis.get("complexity", 0.5)))
    return max(base_k, min(k_dyn, 3 * base_k))


def _read(text):
    try:
        return datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return None


def symbolic(results, analysis):
    filtered = list(results)
    persons = analysis.get("persons", [])
    if persons:
        targets = [p.lower() for p in persons]
        scored = []
        for r in filtered:
            named = [p.lower() for p in r.get("persons", [])]
            match = sum(1 for t in targets if t in named)
            if match > 0:
                r = dict(r)
                r["hybrid_score"] = r.get("hybrid_score", 0) + 0.2 * match
            scored.append(r)
        filtered = scored
    tf = analysis.get("time_filter")
    if tf is not None:
        start = datetime.fromisoformat(tf["start"]).date()
        end = datetime.fromisoformat(tf["end"]).date()
        kept = []
        for r in filtered:
            stamp = r.get("created_at") or r.get("timestamp")
            when = _read(stamp) if isinstance(stamp, str) and stamp else None
            if when is None or start <= when.date() <= end:
                kept.append(r)
        filtered = kept
    filtered.sort(key=lambda r: r.get("hybrid_score", 0), reverse=True)
    return filtered


def extra_queries(analysis):
    keywords = analysis.get("keywords", [])
    if not keywords:
        return []
    out = [kw for kw in keywords[:3] if len(kw) > 3]
    if len(keywords) >= 2:
        out.append(f"{keywords[0]} {keywords[1]}")
    out.extend((analysis.get("persons") or [])[:2])
    return out[:3]


def reflect(store, agent, memories, initial, analysis, target_k, config):
    current = list(initial)
    seen = {r["id"] for r in current if r.get("id")}
    for _ in range(config.max_reflection_rounds):
        if len(current) >= target_k:
            break
        queries = extra_queries(analysis)
        if not queries:
            break
        for q in queries:
            for r in store.hybrid_search(agent_id=agent, query=q, memories=memories, top_k=target_k,
                                         semantic_weight=config.semantic_weight,
                                         keyword_weight=config.keyword_weight):
                if not r.get("id") or r["id"] in seen:
                    continue
                r["hybrid_score"] = r.get("hybrid_score", 0) * 0.9
                current.append(r)
                seen.add(r["id"])
        current.sort(key=lambda r: r.get("hybrid_score", 0), reverse=True)
    return current


def retrieve(store, config, agent, query, memories, top_k=None, enable_reflection=None, now=None):
    top_k = None if top_k is None else int(top_k)
    k = top_k if top_k else int(config.final_top_k)
    if not memories:
        return []
    analysis = analyze(query, now or datetime.now())
    results = store.hybrid_search(agent_id=agent, query=query, memories=memories, top_k=dynamic_k(analysis, k),
                                  semantic_weight=config.semantic_weight, keyword_weight=config.keyword_weight)
    if analysis["persons"] or analysis["time_filter"] is not None:
        results = symbolic(results, analysis)
    use = enable_reflection if enable_reflection is not None else config.enable_reflection
    if use and len(results) < k:
        results = reflect(store, agent, memories, results, analysis, k, config)
    return results[:k]
