#include "memory/vesker/keyword_ranker.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unordered_set>

#include "common/lazy_value.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/text_search.h"
#include "memory/vesker/keyword_index.h"

namespace quarrin::vesker {

const std::array<std::string_view, 111> kStopwords = {
    "a", "an", "the", "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "do",
    "does", "did", "will", "would", "could", "should", "may", "might", "must", "shall", "can", "need",
    "to", "of", "in", "for", "on", "with", "at", "by", "from", "as", "into", "through", "during",
    "before", "after", "and", "but", "if", "or", "because", "until", "while", "about", "against", "up",
    "down", "out", "off", "over", "under", "i", "me", "my", "we", "our", "you", "your", "he", "him",
    "his", "she", "her", "it", "its", "they", "them", "their", "what", "which", "who", "whom", "this",
    "that", "these", "those", "am", "how", "when", "where", "why", "all", "each", "few", "more", "most",
    "other", "some", "such", "no", "nor", "not", "only", "own", "same", "so", "than", "too", "very",
    "just", "user", "agent", "memory", "loves", "like", "likes"};

namespace {

constexpr size_t kMinWordLength = 3;
constexpr double kPhraseBonus = 2.0;
constexpr double kKeywordMatch = 0.6;
constexpr double kTopicMatch = 0.4;
constexpr double kPersonMatch = 0.5;
constexpr double kCutOff = 0.3;

const std::unordered_set<std::string_view>& stopword_set() {
  static constinit LazyValue<const std::unordered_set<std::string_view>> set;
  return set.get([] { return std::unordered_set<std::string_view>(kStopwords.begin(), kStopwords.end()); });
}

// needle in haystack, as the host's `in` answers on str (a byte search on
// UTF-8 finds exactly the code point matches).
bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool contains(std::string_view haystack, std::string_view needle) {
  const size_t n = needle.size();
  const size_t hn = haystack.size();
  if (n > hn) return false;
  if (n == 0) return true;
  // A start is checked byte by byte up to the needle's length: past a short
  // needle, that could cost the text's length times the needle's.
  if (n > text::kShortNeedle) return text::contains(haystack, needle);
  const char* h = haystack.data();
  const char* nd = needle.data();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen candidate starts at a time: a start is tried only where both the
  // needle's first and last bytes match.
  if (n >= 2) {
    const __m128i first = _mm_set1_epi8(nd[0]);
    const __m128i last = _mm_set1_epi8(nd[n - 1]);
    for (; i + n - 1 + 16 <= hn; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const int bit = __builtin_ctz(mask);
        if (same_bytes(h + i + bit + 1, nd + 1, n - 2)) return true;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i + n <= hn; ++i) {
    if (h[i] == nd[0] && same_bytes(h + i + 1, nd + 1, n - 1)) return true;
  }
  return false;
}

// Lower-cases `s` into `out`, reusing its storage: ASCII eight bytes at a
// time, anything else by the full Unicode mapping.
void lower_into(std::string_view s, std::string& out) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  out.resize(s.size());
  char* o = out.data();
  const char* p = s.data();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (x & kHigh) {
      out = pystr::lower(s);
      return;
    }
    // High bit of each byte: >= 'A', and > 'Z'; their difference marks A-Z.
    const uint64_t ge_a = x + (0x80 - 'A') * kOnes;
    const uint64_t gt_z = x + (0x7F - 'Z') * kOnes;
    x |= ((ge_a & ~gt_z) & kHigh) >> 2;
    std::memcpy(o + i, &x, 8);
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      out = pystr::lower(s);
      return;
    }
    o[i] = static_cast<char>(c + ((static_cast<unsigned>(c - 'A') < 26u) ? 32 : 0));
  }
}

}  // namespace

bool is_stopword(std::string_view word) { return stopword_set().count(word) != 0; }

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words = pystr::split(pystr::lower(query));
  std::vector<std::string> kept;
  for (const std::string& w : words) {
    if (pystr::length(w) >= kMinWordLength && !is_stopword(w)) kept.push_back(w);
  }
  if (kept.empty()) {
    for (const std::string& w : words) {
      if (pystr::length(w) >= kMinWordLength) kept.push_back(w);
    }
  }
  return kept;
}

void sort_and_cut(std::vector<RankedHit>& hits, int64_t top_k) {
  pynum::SliceIndices cut = pynum::slice_indices(static_cast<int64_t>(hits.size()), std::nullopt, top_k);
  const size_t keep = static_cast<size_t>(cut.length);
  const bool has_nan = std::any_of(hits.begin(), hits.end(), [](const RankedHit& h) { return h.score != h.score; });
  if (top_k >= 0 && keep < hits.size() && !has_nan) {
    // Only the first `keep` places matter: the order a stable sort gives,
    // found by a partial sort that breaks ties by the original position.
    struct Keyed {
      RankedHit hit;
      size_t position;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) keyed.push_back({hits[i], i});
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<ptrdiff_t>(keep), keyed.end(),
                      [](const Keyed& a, const Keyed& b) {
                        if (b.hit.score < a.hit.score) return true;
                        if (a.hit.score < b.hit.score) return false;
                        return a.position < b.position;
                      });
    hits.resize(keep);
    for (size_t i = 0; i < keep; ++i) hits[i] = keyed[i].hit;
    return;
  }
  std::stable_sort(hits.begin(), hits.end(), [](const RankedHit& a, const RankedHit& b) { return b.score < a.score; });
  hits.resize(keep);
}

namespace {

// Where one query word occurs in a memory.
struct WordFound {
  bool text = false, keyword = false, topic = false, person = false;
};

// The query's words with what scoring needs of each.
struct RankQuery {
  std::vector<std::string> words;
  std::vector<double> text_terms;     // by word: what a match in the text adds
  std::string phrase;                 // the words joined, when there are two or more
  std::vector<std::string> distinct;  // each word once, in first order
  std::vector<uint32_t> slot;         // by word: its place in `distinct`
};

RankQuery read_query(std::string_view query) {
  RankQuery q;
  q.words = query_words(query);
  q.text_terms.reserve(q.words.size());
  for (const std::string& w : q.words) q.text_terms.push_back(static_cast<double>(pystr::length(w)) * 0.05 + 0.3);
  DistinctWords distinct = distinct_words(q.words);
  q.distinct = std::move(distinct.words);
  q.slot = std::move(distinct.slot);
  if (q.words.size() >= 2) q.phrase = pystr::join(" ", q.words);
  return q;
}

// The memory's score, in the exact order of the host's arithmetic, given
// how many query words (with repeats) its text holds, whether it holds the
// phrase, and where each word occurs (`found(i)`).
template <class Found>
double score_of(const RankQuery& q, size_t matched, bool phrase, double importance, Found found) {
  double score = 0.0;
  if (phrase) score += kPhraseBonus;
  for (size_t wi = 0; wi < q.words.size(); ++wi) {
    const WordFound where = found(wi);
    double word_score = 0.0;
    if (where.text) word_score += q.text_terms[wi];
    if (where.keyword) word_score += kKeywordMatch;
    if (where.topic) word_score += kTopicMatch;
    if (where.person) word_score += kPersonMatch;
    score += word_score;
  }
  score *= 0.5 + static_cast<double>(matched) / static_cast<double>(q.words.size());
  score *= 1.0 + importance;
  return score;
}

// Every memory lower-cased and tested, one by one.
void scan_hits(const RankQuery& q, const MemoryViews& views, std::vector<RankedHit>& hits) {
  const std::vector<std::string>& words = q.words;
  std::string text, topic;
  std::vector<std::string> keywords, persons;
  for (size_t index = 0; index < views.size(); ++index) {
    const MemoryView& view = views.items[index];
    lower_into(view.text, text);
    // Most memories share no word with the query: they can never be
    // returned, so their other fields need not be lower-cased.
    size_t matched = 0;
    for (const std::string& w : words) matched += contains(text, w) ? 1 : 0;
    if (matched == 0) continue;

    lower_into(view.topic, topic);
    auto kws = views.keywords(view);
    keywords.resize(kws.size());
    for (size_t i = 0; i < kws.size(); ++i) lower_into(kws[i], keywords[i]);
    auto ps = views.persons(view);
    persons.resize(ps.size());
    for (size_t i = 0; i < ps.size(); ++i) lower_into(ps[i], persons[i]);

    // The phrase holds every query word, so it can occur only where all do.
    const bool phrase = words.size() >= 2 && matched == words.size() && contains(text, q.phrase);
    const double score = score_of(q, matched, phrase, view.importance, [&](size_t wi) {
      const std::string& w = words[wi];
      WordFound where;
      where.text = contains(text, w);
      // Only the shorter can stand inside the longer (equal lengths: equality).
      where.keyword = std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) {
        return k.size() <= w.size() ? contains(w, k) : contains(k, w);
      });
      where.topic = contains(topic, w);
      where.person = std::any_of(persons.begin(), persons.end(), [&](const std::string& p) { return contains(p, w); });
      return where;
    });
    if (score > kCutOff) hits.push_back({index, pynum::round_half_even(score, 3)});
  }
}

// The memories the views' index finds, scored from what it tells.
void indexed_hits(const RankQuery& q, const MemoryViews& views, const KeywordIndex& index,
                  std::vector<RankedHit>& hits) {
  const WordMatches matches(index, q.distinct);
  for (size_t m = 0; m < views.size(); ++m) {
    if (matches.in_text(m) == 0) continue;
    const WordMatches::Found found = matches.of(m);
    size_t matched = 0;
    for (uint32_t slot : q.slot) matched += (found.text >> slot) & 1;
    const bool phrase = q.words.size() >= 2 && found.text == matches.all() && contains(index.texts[m], q.phrase);
    const double score = score_of(q, matched, phrase, views.items[m].importance, [&](size_t wi) {
      const uint64_t bit = uint64_t{1} << q.slot[wi];
      return WordFound{(found.text & bit) != 0, (found.keywords & bit) != 0, (found.topic & bit) != 0,
                       (found.persons & bit) != 0};
    });
    if (score > kCutOff) hits.push_back({m, pynum::round_half_even(score, 3)});
  }
}

}  // namespace

std::vector<RankedHit> keyword_rank(std::string_view query, const MemoryViews& views, int64_t top_k) {
  const RankQuery q = read_query(query);
  if (q.words.empty()) return {};
  std::vector<RankedHit> hits;
  const KeywordIndex* index = views.index.get();
  if (index && index->size() == views.size() && q.distinct.size() <= WordMatches::kMaxWords) {
    indexed_hits(q, views, *index, hits);
  } else {
    scan_hits(q, views, hits);
  }
  sort_and_cut(hits, top_k);
  return hits;
}

}  // namespace quarrin::vesker
