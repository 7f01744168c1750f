#include "memory/dravik/keyword_search.h"

#include <algorithm>
#include <unordered_set>

#include "common/errors.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/record.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"

namespace quarrin::dravik {


namespace {

constexpr size_t kMinWordLength = 3;

const std::unordered_set<std::string_view>& stopword_set() {
  static const std::unordered_set<std::string_view> set(stopwords().begin(), stopwords().end());
  return set;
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

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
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
  static const std::vector<std::string_view> words = {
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
      "likes", "user", "agent"};
  return words;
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

std::shared_ptr<const LoweredList> lower_all(const json::Array& items) {
  auto out = std::make_shared<LoweredList>();
  out->reserve(items.size());
  try {
    for (const json::Value& memory : items) out->push_back(lower_memory(memory));
  } catch (const Error&) {
    return nullptr;  // searched record by record, so its error comes where the search meets it
  }
  return out;
}

json::Value keyword_hits(const json::Array& items, std::string_view query, int64_t top_k,
                         std::optional<std::string_view> memory_type, const LoweredList* lowered) {
  const std::vector<std::string> words = query_words(query);
  std::string phrase;
  if (words.size() >= 2) phrase = pystr::join(" ", words);
  std::vector<std::pair<double, json::Value>> hits;
  LoweredMemory scratch;
  for (size_t index = 0; index < items.size(); ++index) {
    const json::Value& memory = items[index];
    if (!matches_kind(memory, "memory_type", memory_type)) continue;
    if (lowered) {
      // Every field is known to be well formed: a memory none of whose
      // words occurs in its text can be passed over unscored.
      const std::string& text = (*lowered)[index].text;
      if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return contains(text, w); })) continue;
    } else {
      scratch = lower_memory(memory);
    }
    const LoweredMemory& m = lowered ? (*lowered)[index] : scratch;
    double score = 0.0;
    int64_t matched = 0;
    if (words.size() >= 2 && contains(m.text, phrase)) score += 2.0;
    for (const std::string& word : words) {
      double word_score = 0.0;
      if (contains(m.text, word)) {
        ++matched;
        word_score = static_cast<double>(pystr::length(word)) * 0.05 + 0.3;
      }
      for (const std::string& keyword : m.keywords) {
        if (contains(keyword, word) || contains(word, keyword)) {
          word_score += 0.6;
          break;
        }
      }
      if (contains(m.topic, word)) word_score += 0.4;
      for (const std::string& person : m.persons) {
        if (contains(person, word)) {
          word_score += 0.5;
          break;
        }
      }
      score += word_score;
    }
    if (!words.empty()) score *= 0.5 + static_cast<double>(matched) / static_cast<double>(words.size());
    score *= 1.0 + m.importance;
    if (score > 0.3 && matched > 0) {
      json::Value hit = memory;
      record::set(hit, "score", json::Value(pynum::round_half_even(score, 3)));
      record::set(hit, "matched_words", json::Value(matched));
      record::set(hit, "total_query_words", json::Value(static_cast<int64_t>(words.size())));
      double rounded = hit.at("score").as_float();
      hits.emplace_back(rounded, std::move(hit));
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  pynum::SliceIndices range = pynum::slice_indices(static_cast<int64_t>(hits.size()), std::nullopt, top_k);
  json::Value out = json::Value::array();
  for (int64_t i = 0; i < range.length; ++i) out.as_array().push_back(std::move(hits[static_cast<size_t>(i)].second));
  return out;
}

json::Value LocalDravik::search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                                       std::optional<std::string_view> memory_type) {
  std::shared_ptr<const json::Value> list;
  std::shared_ptr<const LoweredList> lowered;
  {
    // The lower-cased fields are kept with the parse they were made from,
    // and made again whenever the file's parse changes.
    std::lock_guard<std::recursive_mutex> guard(state_->lock);
    list = load_agent_data(agent_id, "memories");
    RootState::Lowered& kept = state_->lowered[record_path(agent_id, "memories")];
    if (kept.source.lock() == list) lowered = kept.list;
  }
  const json::Array& items = items_of(*list, "memories");
  if (!lowered) {
    lowered = lower_all(items);
    std::lock_guard<std::recursive_mutex> guard(state_->lock);
    RootState::Lowered& kept = state_->lowered[record_path(agent_id, "memories")];
    kept.source = list;
    kept.list = lowered;
  }
  return keyword_hits(items, query, top_k, memory_type, lowered.get());
}

}  // namespace quarrin::dravik
