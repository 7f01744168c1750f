#include "memory/vesker/keyword_ranker.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unordered_set>

#include "common/pynum.h"
#include "common/pystr.h"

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
  static const std::unordered_set<std::string_view> set(kStopwords.begin(), kStopwords.end());
  return set;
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

std::vector<RankedHit> keyword_rank(std::string_view query, const MemoryViews& views, int64_t top_k) {
  const std::vector<std::string> words = query_words(query);
  if (words.empty()) return {};
  const double word_count = static_cast<double>(words.size());
  std::vector<double> text_terms;
  for (const std::string& w : words) {
    text_terms.push_back(static_cast<double>(pystr::length(w)) * 0.05 + 0.3);
  }
  const std::string phrase = words.size() >= 2 ? pystr::join(" ", words) : std::string();

  std::vector<RankedHit> hits;
  std::string text, topic, scratch;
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

    double score = 0.0;
    // The phrase holds every query word, so it can occur only where all do.
    if (words.size() >= 2 && matched == words.size() && contains(text, phrase)) score += kPhraseBonus;
    for (size_t wi = 0; wi < words.size(); ++wi) {
      const std::string& w = words[wi];
      double word_score = 0.0;
      if (contains(text, w)) word_score += text_terms[wi];
      for (const std::string& k : keywords) {
        // Only the shorter can stand inside the longer (equal lengths: equality).
        if (k.size() <= w.size() ? contains(w, k) : contains(k, w)) {
          word_score += kKeywordMatch;
          break;
        }
      }
      if (contains(topic, w)) word_score += kTopicMatch;
      for (const std::string& p : persons) {
        if (contains(p, w)) {
          word_score += kPersonMatch;
          break;
        }
      }
      score += word_score;
    }
    score *= 0.5 + static_cast<double>(matched) / word_count;
    score *= 1.0 + view.importance;
    if (score > kCutOff) hits.push_back({index, pynum::round_half_even(score, 3)});
  }
  sort_and_cut(hits, top_k);
  return hits;
}

}  // namespace quarrin::vesker
