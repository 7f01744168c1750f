#include "memory/dravik/keyword_search.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <unordered_set>

#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/text_search.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"

namespace quarrin::dravik {


namespace {

using text::contains;

constexpr size_t kMinWordLength = 3;

const std::unordered_set<std::string_view>& stopword_set() {
  static constinit LazyValue<const std::unordered_set<std::string_view>> set;
  return set.get([] { return std::unordered_set<std::string_view>(stopwords().begin(), stopwords().end()); });
}

std::string lower_text(const json::Value& value, const char* name) {
  if (!value.is_string()) throw TypeError(std::string(name) + " must be str, not " + record::kind_name(value));
  return pystr::lower(value.as_string());
}

std::vector<std::string> lower_list(const json::Value& record, const char* name) {
  std::vector<std::string> out;
  const json::Value* list = record::get(record, name);
  if (!list) return out;
  if (!list->is_array()) throw TypeError(std::string(name) + " must be list, not " + record::kind_name(*list));
  out.reserve(list->as_array().size());
  for (const json::Value& item : list->as_array()) out.push_back(lower_text(item, name));
  return out;
}

double importance_of(const json::Value& record) {
  const json::Value* value = record::get(record, "importance");
  if (!value) return 0.5;
  if (value->is_bool()) return value->as_bool() ? 1.0 : 0.0;
  if (!value->is_number()) {
    throw TypeError(std::string("importance must be a number, not ") + record::kind_name(*value));
  }
  return value->as_float();
}

// The memory's searched text: its restatement when non-empty, else content.
std::string text_of(const json::Value& record) {
  const json::Value* restatement = record::get(record, "lossless_restatement");
  if (restatement && record::truthy(*restatement)) return lower_text(*restatement, "lossless_restatement");
  const json::Value* content = record::get(record, "content");
  if (!content) return std::string();
  return lower_text(*content, "content");
}

}  // namespace

const std::vector<std::string_view>& stopwords() {
  static constinit LazyValue<const std::vector<std::string_view>> words;
  return words.get([] { return std::vector<std::string_view>{
      "a", "an", "the", "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "do", "does",
      "did", "will", "would", "could", "should", "may", "might", "must", "shall", "can", "need", "dare", "to",
      "of", "in", "for", "on", "with", "at", "by", "from", "as", "into", "through", "during", "before", "after",
      "above", "below", "between", "under", "again", "further", "then", "once", "here", "there", "when", "where",
      "why", "how", "all", "each", "few", "more", "most", "other", "some", "such", "no", "nor", "not", "only",
      "own", "same", "so", "than", "too", "very", "just", "and", "but", "if", "or", "because", "until", "while",
      "about", "against", "up", "down", "out", "off", "over", "any", "both", "this", "that", "these", "those",
      "am", "i", "me", "my", "myself", "we", "our", "ours", "ourselves", "you", "your", "yours", "yourself",
      "yourselves", "he", "him", "his", "himself", "she", "her", "hers", "herself", "it", "its", "itself", "they",
      "them", "their", "theirs", "themselves", "what", "which", "who", "whom", "doing", "having", "loves", "like",
      "likes", "user", "agent"}; });
}

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> all = pystr::split(pystr::lower(query));
  std::vector<std::string> kept;
  for (const std::string& word : all) {
    if (pystr::length(word) >= kMinWordLength && !stopword_set().contains(word)) kept.push_back(word);
  }
  if (!kept.empty()) return kept;
  for (std::string& word : all) {
    if (pystr::length(word) >= kMinWordLength) kept.push_back(std::move(word));
  }
  return kept;
}

LoweredMemory lower_memory(const json::Value& memory) {
  LoweredMemory out;
  out.text = text_of(memory);
  out.keywords = lower_list(memory, "keywords");
  const json::Value* topic_value = record::get(memory, "topic");
  out.topic = topic_value ? lower_text(*topic_value, "topic") : std::string();
  out.persons = lower_list(memory, "persons");
  out.importance = importance_of(memory);
  return out;
}

// ---- The index -------------------------------------------------------------------

std::shared_ptr<KeywordIndex> index_memories(const json::Array& items) {
  auto index = std::make_shared<KeywordIndex>();
  index->texts.reserve(items.size());
  index->importance.reserve(items.size());
  index->topic_ids.reserve(items.size());
  try {
    for (const json::Value& memory : items) index->add(lower_memory(memory));
  } catch (const Error&) {
    return nullptr;  // searched record by record, so its error comes where the search meets it
  }
  return index;
}

// ---- Scoring -----------------------------------------------------------------------

namespace {

// The query's words with what scoring needs of each.
struct Query {
  std::vector<std::string> words;
  std::string phrase;                 // the words joined, when there are two or more
  std::vector<double> lengths;        // code points of each word
  std::vector<std::string> distinct;  // each word once, in first order
  std::vector<uint32_t> slot;         // by word: its place in `distinct`
};

Query read_query(std::string_view text) {
  Query q;
  q.words = query_words(text);
  if (q.words.size() >= 2) q.phrase = pystr::join(" ", q.words);
  q.lengths.reserve(q.words.size());
  for (const std::string& word : q.words) q.lengths.push_back(static_cast<double>(pystr::length(word)));
  vesker::DistinctWords distinct = vesker::distinct_words(q.words);
  q.distinct = std::move(distinct.words);
  q.slot = std::move(distinct.slot);
  return q;
}

// Where one query word occurs in a memory.
struct WordFound {
  bool text = false, keyword = false, topic = false, person = false;
};

struct Hit {
  double raw;
  int64_t matched;
  size_t index;
};

// The score, in the exact order of the host's arithmetic. `found(i)` tells
// where the i-th query word occurs; `phrase` whether the text holds the
// phrase.
template <class Found>
Hit score_of(const Query& q, bool phrase, double importance, size_t index, Found found) {
  double score = 0.0;
  int64_t matched = 0;
  if (phrase) score += 2.0;
  for (size_t i = 0; i < q.words.size(); ++i) {
    const WordFound where = found(i);
    double word_score = 0.0;
    if (where.text) {
      ++matched;
      word_score = q.lengths[i] * 0.05 + 0.3;
    }
    if (where.keyword) word_score += 0.6;
    if (where.topic) word_score += 0.4;
    if (where.person) word_score += 0.5;
    score += word_score;
  }
  if (!q.words.empty()) score *= 0.5 + static_cast<double>(matched) / static_cast<double>(q.words.size());
  score *= 1.0 + importance;
  return Hit{score, matched, index};
}

bool is_hit(const Hit& hit) { return hit.raw > 0.3 && hit.matched > 0; }

// Every memory scored from its lower-cased fields, one by one, word by word
// (a query may hold more distinct words than the index's bit sets do).
std::vector<Hit> scan_hits(const json::Array& items, const Query& q, std::optional<std::string_view> memory_type) {
  std::vector<Hit> hits;
  for (size_t index = 0; index < items.size(); ++index) {
    const json::Value& memory = items[index];
    if (!matches_kind(memory, "memory_type", memory_type)) continue;
    const LoweredMemory m = lower_memory(memory);
    const bool phrase = q.words.size() >= 2 && contains(m.text, q.phrase);
    Hit hit = score_of(q, phrase, m.importance, index, [&](size_t i) {
      const std::string& word = q.words[i];
      auto holds = [&](const std::string& field) { return contains(field, word); };
      auto part_either_way = [&](const std::string& keyword) { return holds(keyword) || contains(word, keyword); };
      return WordFound{contains(m.text, word), std::any_of(m.keywords.begin(), m.keywords.end(), part_either_way),
                       holds(m.topic), std::any_of(m.persons.begin(), m.persons.end(), holds)};
    });
    if (is_hit(hit)) hits.push_back(hit);
  }
  return hits;
}

// The memories the index finds for the query (at most 64 distinct words).
std::vector<Hit> indexed_hits(const json::Array& items, const KeywordIndex& index, const Query& q,
                              std::optional<std::string_view> memory_type) {
  const vesker::WordMatches matches(index, q.distinct);
  std::vector<Hit> hits;
  for (size_t m = 0; m < index.size(); ++m) {
    // A memory none of whose words occurs in its text is no hit.
    if (matches.in_text(m) == 0) continue;
    if (!matches_kind(items[m], "memory_type", memory_type)) continue;
    const vesker::WordMatches::Found found = matches.of(m);
    // The phrase holds every word, so only a text holding them all is searched for it.
    const bool phrase = q.words.size() >= 2 && found.text == matches.all() && contains(index.texts[m], q.phrase);
    Hit hit = score_of(q, phrase, index.importance[m], m, [&](size_t i) {
      const uint64_t bit = uint64_t{1} << q.slot[i];
      return WordFound{(found.text & bit) != 0, (found.keywords & bit) != 0, (found.topic & bit) != 0,
                       (found.persons & bit) != 0};
    });
    if (is_hit(hit)) hits.push_back(hit);
  }
  return hits;
}

// hits (in file order), ranked by their rounded score, best first and
// stable, then cut as [:top_k]. Only the hits kept are rounded and copied.
json::Value ranked_hits(const json::Array& items, std::vector<Hit> hits, int64_t top_k, size_t total_words) {
  const pynum::SliceIndices range = pynum::slice_indices(static_cast<int64_t>(hits.size()), std::nullopt, top_k);
  const auto keep = static_cast<size_t>(range.length);
  json::Value out = json::Value::array();
  if (keep == 0) return out;
  std::vector<std::pair<double, const Hit*>> ranked;  // rounded score, hit
  if (keep < hits.size()) {
    // Rounding keeps order, so the hits kept are those whose rounded score
    // reaches that of the keep-th best raw score. Only scores within a
    // rounding step below it can round up to it.
    std::vector<double> raw;
    raw.reserve(hits.size());
    for (const Hit& hit : hits) raw.push_back(hit.raw);
    std::nth_element(raw.begin(), raw.begin() + static_cast<long>(keep - 1), raw.end(), std::greater<>());
    const double least = pynum::round_half_even(raw[keep - 1], 3);
    const double near = least - 0.001;
    for (const Hit& hit : hits) {
      if (hit.raw < near) continue;
      const double rounded = pynum::round_half_even(hit.raw, 3);
      if (rounded >= least) ranked.emplace_back(rounded, &hit);
    }
  } else {
    for (const Hit& hit : hits) ranked.emplace_back(pynum::round_half_even(hit.raw, 3), &hit);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json::Array& array = out.as_array();
  array.reserve(keep);
  for (size_t i = 0; i < keep && i < ranked.size(); ++i) {
    const Hit& hit = *ranked[i].second;
    json::Value copy = items[hit.index];
    record::set(copy, "score", json::Value(ranked[i].first));
    record::set(copy, "matched_words", json::Value(hit.matched));
    record::set(copy, "total_query_words", json::Value(static_cast<int64_t>(total_words)));
    array.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

json::Value keyword_hits(const json::Array& items, std::string_view query, int64_t top_k,
                         std::optional<std::string_view> memory_type, const KeywordIndex* index) {
  const Query q = read_query(query);
  std::vector<Hit> hits = index && q.distinct.size() <= vesker::WordMatches::kMaxWords
                              ? indexed_hits(items, *index, q, memory_type)
                              : scan_hits(items, q, memory_type);
  return ranked_hits(items, std::move(hits), top_k, q.words.size());
}

std::shared_ptr<KeywordIndex> RootState::take_keyword_index(const std::string& path,
                                                           const std::shared_ptr<const json::Value>& source) {
  auto kept = keyword_indexes.find(path);
  if (kept == keyword_indexes.end()) return nullptr;
  std::shared_ptr<KeywordIndex> index = std::move(kept->second.index);
  const bool made_from_source = kept->second.source.lock() == source;
  keyword_indexes.erase(kept);
  // The views of the parse being replaced hold the index too.
  memory_views.erase(path);
  // A search that still holds the index reads it without the lock.
  if (!made_from_source || index.use_count() != 1) return nullptr;
  // Pairs with the release of the last search's reference, so its reads
  // come before the changes made from here on.
  std::atomic_thread_fence(std::memory_order_acquire);
  return index;
}

void RootState::extend_keyword_index(const std::string& path, std::shared_ptr<const json::Value> list,
                                     std::shared_ptr<KeywordIndex> index) {
  const json::Array& items = list->as_array();
  if (items.size() != index->size() + 1) return;
  try {
    index->add(lower_memory(items.back()));
    keyword_indexes[path] = KeywordIndexSlot{std::move(list), std::move(index)};
  } catch (const Error&) {
    // Made again, and the error met, by the next search.
  } catch (const std::bad_alloc&) {
    // The record is saved already: an index extended in part is dropped,
    // and made again by the next search, rather than failing that add.
  }
}

std::shared_ptr<const KeywordIndex> RootState::keyword_index(const std::string& path,
                                                           const std::shared_ptr<const json::Value>& list) {
  {
    std::lock_guard<StoreLock> guard(lock);
    auto kept = keyword_indexes.find(path);
    if (kept != keyword_indexes.end() && kept->second.index && kept->second.source.lock() == list) {
      return kept->second.index;
    }
  }
  if (!list->is_array()) return nullptr;
  std::shared_ptr<KeywordIndex> made = index_memories(list->as_array());
  if (!made) return nullptr;
  std::lock_guard<StoreLock> guard(lock);
  keyword_indexes[path] = KeywordIndexSlot{list, made};
  return made;
}

json::Value LocalDravik::search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                                       std::optional<std::string_view> memory_type) {
  std::shared_ptr<const json::Value> list;
  const std::string path = record_path(agent_id, "memories");
  {
    std::lock_guard<StoreLock> guard(state_->lock);
    list = load_agent_data(agent_id, "memories");
  }
  const json::Array& items = items_of(*list, "memories");
  // The index is kept with the parse it was made from, and made again
  // whenever the file's parse changes.
  std::shared_ptr<const KeywordIndex> index = state_->keyword_index(path, list);
  return keyword_hits(items, query, top_k, memory_type, index.get());
}

}  // namespace quarrin::dravik
