/*
 * Describes one stored file of an agent. The file is looked up in the store, refreshed through the
 * reindex callback when it is missing or stale but still on disk, and then its context is found in
 * the agent's stored list. The verbosity text picks the shape of the answer: brief and detailed
 * are made from the context's chunks, while normal takes its flow and freshness from the retrieval
 * result.
 */
#include "code/tamsel/context_summary.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "code/tamsel/analysis_index.h"
#include "code/tamsel/status_result.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_repr.h"
#include "common/paths.h"
#include "common/pystr.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

namespace fc = format::ctx;
namespace fk = format::chunk;

// The most names listed after "Key: "; further ones are dropped without a mark.
constexpr size_t kKeyNames = 8;

json::Value text(std::string_view s) { return json::Value(std::string(s)); }

std::string_view status_of(const json::Value& retrieved) { return record::text_or(retrieved, "status", ""); }

json::Value ok_head(std::string_view verbosity, std::string_view file, const json::Value& language) {
  json::Value out = record::new_map();
  record::set(out, "status", text("ok"));
  record::set(out, "verbosity", text(verbosity));
  record::set(out, "file", text(file));
  record::set(out, "language", language);
  return out;
}

}  // namespace

std::string summary_line(std::string_view file_name, const json::Value& language, const json::Array& chunks) {
  // Counts per type, in the order the types first appear.
  std::vector<std::pair<json::Value, int64_t>> counts;
  // Maps a type's repr to its place in counts, which keeps the order of first appearance. The
  // types function, class, function get places 0, 1, 0 and give the counts 2 and 1.
  std::unordered_map<std::string, size_t> slot;
  std::vector<std::string> key_names;
  for (const json::Value& chunk : chunks) {
    json::Value type = record::get_or(chunk, fk::kType, text("block"));
    // The type serves as a counting key, so a list or map is refused, with a message in the style
    // of Python's for an unhashable key.
    if (type.is_array() || type.is_object()) {
      throw TypeError(std::string("unhashable type: '") + record::kind_name(type) + "'");
    }
    auto [it, added] = slot.emplace(json::repr(type), counts.size());
    if (added) counts.emplace_back(type, 0);
    ++counts[it->second].second;
    // Methods and other types are counted but give no key name.
    const bool keyed = type.is_string() && (type.as_string() == "class" || type.as_string() == "function");
    const json::Value* name = record::get(chunk, fk::kName);
    if (keyed && name != nullptr && record::truthy(*name)) {
      if (!name->is_string()) {
        throw TypeError(std::string("a chunk name must be a str, not ") + record::kind_name(*name));
      }
      key_names.push_back(name->as_string());
    }
  }
  std::vector<std::string> items;
  // The "s" is added whatever the count or the word, so a single function reads "1 functions".
  for (const auto& [type, count] : counts) items.push_back(std::to_string(count) + " " + json::str(type) + "s");
  // Cut only after all chunks have been read, so a class or function name that is not text throws
  // even when it comes after the eighth.
  if (key_names.size() > kKeyNames) key_names.resize(kKeyNames);
  return std::string(file_name) + " (" + json::str(language) + "): " + std::to_string(chunks.size()) +
         " chunks \u2014 " + pystr::join(", ", items) + ". Key: " + pystr::join(", ", key_names);
}

json::Value summarize_context(CodingContextStore& store, std::string_view agent_id, std::string_view file_path,
                              std::string_view verbosity, const ReindexFile& reindex) {
  // The same normalised text is used for the store, the disk check and the comparison with stored
  // paths, so different spellings of a path meet.
  const std::string normalized = paths::normalize_path(file_path);
  json::Value result = store.retrieve_file_context(agent_id, normalized);
  const bool miss = status_of(result) == format::kCacheMiss;
  const json::Value* freshness = record::get(result, "freshness");
  const bool stale = freshness != nullptr && freshness->is_string() && freshness->as_string() == format::kStale;
  // With nothing on disk there is nothing to index: a stale copy is then summarised as it is, and
  // a miss ends in the error answer below.
  if ((miss || stale) && files::exists(normalized)) {
    reindex(normalized);
    // The callback returns nothing, so the store is asked again. This replaces the map that
    // freshness points into, so that pointer must not be used from here on.
    result = store.retrieve_file_context(agent_id, normalized);
  }
  if (status_of(result) != format::kCacheHit) return status_error("Could not retrieve context: " + normalized);

  // context and chunks below refer into this parse, so the shared pointer has to be held until the
  // answer is built.
  std::shared_ptr<const json::Value> parse = store.load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*parse, format::kFileContexts);
  const json::Value* context = nullptr;
  for (const json::Value& candidate : parse->as_array()) {
    // The first match in list order wins. A stored path that is not text throws if it comes before
    // the match and goes unnoticed after it.
    if (paths::normalize_path(analysis::stored_path(candidate)) == normalized) {
      context = &candidate;
      break;
    }
  }
  // A context that is an empty map is answered like one that is not there.
  if (context == nullptr || (context->is_object() && context->as_object().empty())) {
    return status_error("Context not found in store: " + normalized);
  }
  const json::Array& chunks = record::list_or_empty(*context, fc::kChunks).as_array();
  const std::string file = paths::basename(normalized);
  const json::Value language = record::get_or(*context, fc::kLanguage, text("unknown"));

  if (verbosity == "brief") {
    json::Value out = ok_head("brief", file, language);
    record::set(out, "summary", text(summary_line(file, language, chunks)));
    return out;
  }
  if (verbosity == "detailed") {
    json::Value entries = record::new_list();
    for (const json::Value& chunk : chunks) {
      json::Value entry = record::new_map();
      record::set(entry, "name", record::get_or(chunk, fk::kName, text("")));
      record::set(entry, "type", record::get_or(chunk, fk::kType, text("")));
      record::set(entry, "content", record::get_or(chunk, fk::kContent, text("")));
      record::set(entry, "summary", record::get_or(chunk, "summary", text("")));
      record::set(entry, "keywords", record::get_or(chunk, fk::kKeywords, record::new_list()));
      entries.push_back(std::move(entry));
    }
    json::Value out = ok_head("detailed", file, language);
    // Counted before entries is moved into the answer by the next step.
    const auto total = static_cast<int64_t>(entries.as_array().size());
    record::set(out, "chunks", std::move(entries));
    record::set(out, "total_chunks", json::Value(total));
    return out;
  }
  // Reached for any verbosity other than the two above, and the answer says "normal" whatever text
  // was asked for.
  json::Value out = ok_head("normal", file, language);
  record::set(out, "code_flow", record::get_or(result, "code_flow", record::new_map()));
  record::set(out, "freshness", record::get_or(result, "freshness", text("unknown")));
  return out;
}

}  // namespace quarrin::code
