"""The weighted keyword score of one memory, as plain Python written from its
rules, and the two searches built on it: the reference that the memory
vector store's keyword ranker and the memory store's keyword search are both
held against (and that bench/keyword_queries times them beside)."""


def query_words(query, stopwords):
    """The query's lower-cased words of 3 or more characters that are not
    stopwords; when none is left, every word of 3 or more characters."""
    every = [w for w in query.lower().split() if len(w) >= 3]
    return [w for w in every if w not in stopwords] or every


def keyword_score(memory, words):
    """(score, matched): the score before rounding, and how many of `words`
    occur in the memory's text."""
    text = (memory.get("lossless_restatement") or memory.get("content", "")).lower()
    keywords = [k.lower() for k in memory.get("keywords", [])]
    topic = memory.get("topic", "").lower()
    persons = [p.lower() for p in memory.get("persons", [])]
    score, matched = 0.0, 0
    if len(words) >= 2 and " ".join(words) in text:
        score += 2.0
    for w in words:
        word_score = 0.0
        if w in text:
            matched += 1
            word_score += len(w) * 0.05 + 0.3
        if any(k in w or w in k for k in keywords):
            word_score += 0.6
        if w in topic:
            word_score += 0.4
        if any(w in p for p in persons):
            word_score += 0.5
        score += word_score
    if words:
        score *= 0.5 + matched / len(words)
    score *= 1 + memory.get("importance", 0.5)
    return score, matched


def store_search(memories, query, stopwords, top_k=5, memory_type=None):
    """The memory store's keyword search: copies of the hits with their
    rounded score, matched and total word counts, best first, cut as
    [:top_k]."""
    words = query_words(query, stopwords)
    hits = []
    for m in memories:
        if memory_type and m.get("memory_type") != memory_type:
            continue
        score, matched = keyword_score(m, words)
        if score > 0.3 and matched > 0:
            hits.append({**m, "score": round(score, 3), "matched_words": matched, "total_query_words": len(words)})
    hits.sort(key=lambda h: h["score"], reverse=True)
    return hits[:top_k]


def ranker_search(memories, query, stopwords, top_k=5):
    """The vector store's keyword ranker: copies of the hits with their
    rounded keyword_score, best first, cut as [:top_k]."""
    words = query_words(query, stopwords)
    if not words:
        return []
    out = []
    for memory in memories:
        score, matched = keyword_score(memory, words)
        if score > 0.3 and matched > 0:
            out.append(dict(memory, keyword_score=round(score, 3)))
    out.sort(key=lambda r: r["keyword_score"], reverse=True)
    return out[:int(top_k)]


def repeated_query(rng, words, length):
    """`length` words drawn from `words`, each as written, upper-cased or
    title-cased: a query whose words mostly repeat, in another case."""
    return " ".join(rng.choice([w, w.upper(), w.title()]) for w in rng.choices(words, k=length))


# (memory, query): long words inside long runs of one letter, where a search
# that compares the word at every place its first letter occurs is slow;
# the last holds its phrase.
LONG_RUNS = [
    ({"content": "a" * 3000 + " end"}, "a" * 1500 + "b end"),
    ({"content": "a" * 3000 + " end", "keywords": ["a" * 400], "persons": ["a" * 300]}, "a" * 1500 + " " + "a" * 3000),
    ({"content": "ab" * 2000, "topic": "ab" * 200}, "ab" * 300 + "b " + "ab" * 150),
    ({"content": "xyz " + "a" * 3000 + " end"}, "xyz " + "a" * 3000),
]
