#include "memory/vesker/keyword_ranker.h"

#include <algorithm>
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

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Lower-cases `s` into `out`, reusing its storage.
void lower_into(std::string_view s, std::string& out) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) {
    out = pystr::lower(s);
    return;
  }
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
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
  std::stable_sort(hits.begin(), hits.end(), [](const RankedHit& a, const RankedHit& b) { return b.score < a.score; });
  pynum::SliceIndices cut = pynum::slice_indices(static_cast<int64_t>(hits.size()), std::nullopt, top_k);
  hits.resize(static_cast<size_t>(cut.length));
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
    if (words.size() >= 2 && contains(text, phrase)) score += kPhraseBonus;
    for (size_t wi = 0; wi < words.size(); ++wi) {
      const std::string& w = words[wi];
      double word_score = 0.0;
      if (contains(text, w)) word_score += text_terms[wi];
      for (const std::string& k : keywords) {
        if (contains(w, k) || contains(k, w)) {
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
