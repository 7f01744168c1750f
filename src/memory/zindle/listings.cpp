/*
 * Answers listing, summary and overview requests from a JSON array of memory records, without
 * changing it. Records are read leniently: the helpers treat a missing field, or a record that is
 * not an object, as having no value, and turn other kinds into text. Filters ignore case by
 * lowering both sides, while grouping and removal of duplicates compare the repr of values. Each
 * function makes one pass over the array and keeps its order.
 */
#include "memory/zindle/listings.h"

#include <limits>
#include <set>
#include <string>

#include "common/json_repr.h"
#include "common/pynum.h"
#include "common/pystr.h"

namespace quarrin::zindle {

namespace {

constexpr size_t kTextCut = 100;  // characters of a shown memory text
constexpr size_t kSampleLines = 3;
constexpr size_t kRecentContext = 5;

const json::Value* field(const json::Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

// A field as text: a text as it stands, anything else as its str() form,
// absent or null as "".
std::string text_of(const json::Value* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->as_string();
  return json::str(*value);
}

// Only the haystack is lowered here, so a needle that still has capitals could fail to match;
// callers lower theirs once, before the loop.
bool holds(std::string_view haystack, std::string_view lowered_needle) {
  return pystr::lower(haystack).find(lowered_needle) != std::string::npos;
}

std::string cut(std::string_view text) { return std::string(pystr::prefix(text, kTextCut)); }

// Adds value to out when no equal value is there yet.
void add_distinct(json::Value& out, const json::Value& value, std::set<std::string>& seen) {
  // The repr is the identity, so the text "1" and the number 1 stay apart. Each output array needs
  // its own seen set, and first appearances set the order.
  if (seen.insert(json::repr(value)).second) out.push_back(value);
}

}  // namespace

// Positions index into window, not into the filtered list, so the caller can fetch the records by
// them. An empty filter works like an absent one, and both filters must match when both are given.
Page list_page(const json::Value& window, int64_t start, int64_t stop, std::optional<std::string_view> filter_topic,
               std::optional<std::string_view> filter_person) {
  const std::string topic = filter_topic ? pystr::lower(*filter_topic) : std::string();
  const std::string person = filter_person ? pystr::lower(*filter_person) : std::string();
  std::vector<size_t> kept;
  const json::Array& records = window.as_array();
  for (size_t i = 0; i < records.size(); ++i) {
    const json::Value& record = records[i];
    if (!topic.empty() && !holds(text_of(field(record, "topic")), topic)) continue;
    if (!person.empty()) {
      const json::Value* persons = field(record, "persons");
      // The needle is sought in the repr of the whole list, so "ann" finds a record with "Joanna".
      // An absent field counts as an empty list.
      if (!holds(persons ? json::repr(*persons) : std::string("[]"), person)) continue;
    }
    kept.push_back(i);
  }
  Page page;
  // Counted before the slice, so total covers the matches on all pages.
  page.total = static_cast<int64_t>(kept.size());
  page.positions = pynum::slice_list(kept, start, stop);
  return page;
}

json::Value summarize(const json::Value& window, std::optional<std::string_view> focus, std::string_view length) {
  const std::string focus_text = focus ? pystr::lower(*focus) : std::string();
  json::Value topics = json::Value::array();
  std::vector<std::string> keys;  // each group key's repr, to find its group
  std::vector<std::vector<std::string>> texts;
  int64_t total = 0;
  for (const json::Value& record : window.as_array()) {
    // The focus may match anywhere in the record's repr, field names included.
    if (!focus_text.empty() && !holds(json::repr(record), focus_text)) continue;
    ++total;
    const json::Value* topic = field(record, "topic");
    // Only an absent topic becomes "general", and it shares the group of records that name that
    // topic themselves. A null topic forms a group of its own.
    const json::Value key = topic ? *topic : json::Value("general");
    const std::string key_repr = json::repr(key);
    // keys, texts and topics grow together, so one index addresses the same group in all three.
    // Groups stay in order of first appearance.
    size_t group = 0;
    while (group < keys.size() && keys[group] != key_repr) ++group;
    if (group == keys.size()) {
      keys.push_back(key_repr);
      texts.emplace_back();
      topics.push_back(key);
    }
    std::string text = text_of(field(record, "lossless_restatement"));
    if (text.empty()) text = text_of(field(record, "content"));
    texts[group].push_back(std::move(text));
  }
  const bool samples = length == "medium" || length == "detailed";
  std::string summary;
  for (size_t group = 0; group < keys.size(); ++group) {
    if (group > 0) summary += '\n';
    summary += "**" + json::str(topics[group]) + "**: " + std::to_string(texts[group].size()) + " memories";
    // Any other length gives the heading lines alone. With "medium", a topic of 5 memories gets
    // its heading, which says 5, and 3 sample lines.
    if (!samples) continue;
    for (size_t k = 0; k < texts[group].size() && k < kSampleLines; ++k) {
      summary += "\n  - " + cut(texts[group][k]) + "...";
    }
  }
  return json::Value::object({{"summary", json::Value(std::move(summary))},
                              {"topics", std::move(topics)},
                              {"total_memories", json::Value(total)}});
}

json::Value what_is_known(const json::Value& window) {
  json::Value persons = json::Value::array();
  json::Value topics = json::Value::array();
  json::Value recent = json::Value::array();
  std::set<std::string> seen_persons;
  std::set<std::string> seen_topics;
  const json::Array& records = window.as_array();
  for (size_t i = 0; i < records.size(); ++i) {
    const json::Value& record = records[i];
    if (const json::Value* names = field(record, "persons"); names && names->is_array()) {
      for (const json::Value& name : names->as_array()) add_distinct(persons, name, seen_persons);
    } else if (names && !names->is_null()) {
      // An imported record may hold one name where a list belongs.
      add_distinct(persons, *names, seen_persons);
    }
    const json::Value* topic = field(record, "topic");
    // Null and empty topics are left out, but a topic of 0 stays, as its text is "0".
    if (topic && !topic->is_null() && !text_of(topic).empty()) add_distinct(topics, *topic, seen_topics);
    // Takes the first five records, so what counts as recent rests on the order of window.
    if (i < kRecentContext) {
      const json::Value* text = field(record, "lossless_restatement");
      // Falls back to content only when the restatement is absent; one that is null or empty adds
      // an empty entry.
      if (text == nullptr) text = field(record, "content");
      recent.push_back(json::Value(cut(text_of(text))));
    }
  }
  return json::Value::object({{"total_memories", json::Value(static_cast<int64_t>(records.size()))},
                              {"known_persons", std::move(persons)},
                              {"topics", std::move(topics)},
                              {"recent_context", std::move(recent)}});
}

json::Value context_answer(const json::Value& hits) {
  json::Value context = json::Value::array();
  json::Value sources = json::Value::array();
  for (const json::Value& hit : hits.as_array()) {
    std::string text = text_of(field(hit, "lossless_restatement"));
    const std::string content = text_of(field(hit, "content"));
    if (text.empty()) text = content;
    // A hit without any text adds nothing to context but still gets a source, so context can be
    // shorter than sources and the two can't be paired by index.
    if (!text.empty()) context.push_back(json::Value(std::move(text)));
    const json::Value* id = field(hit, "id");
    sources.push_back(
        json::Value::object({{"id", id ? *id : json::Value()}, {"content", json::Value(cut(content))}}));
  }
  // Read before sources is moved into the result.
  const int64_t count = static_cast<int64_t>(sources.size());
  return json::Value::object(
      {{"context", std::move(context)}, {"sources", std::move(sources)}, {"source_count", json::Value(count)}});
}

}  // namespace quarrin::zindle
