/*
 * Builds look-ups from a name derived from each context's stored path to the first position that
 * has it, and reads single fields out of the stored JSON. A path of the wrong kind does not stop
 * the building: its TypeError is recorded with its position. FirstIndex::find raises it later, and
 * only where a scan in order would have met it before a match.
 */
#include "code/tamsel/analysis_index.h"

#include <utility>

#include "code/corvane/code_store_format.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/record.h"

namespace quarrin::code::analysis {

std::string module_name(std::string_view path) { return paths::splitext(paths::basename(path)).first; }

std::string_view last_dotted_part(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// emplace leaves a key that is already there alone, so of several items with the same key the
// first one added wins.
void FirstIndex::add(size_t position, std::string key) { first_.emplace(std::move(key), position); }

void FirstIndex::add_error(size_t position, std::string message) {
  // Items are added in order, so the first error recorded has the lowest position and later ones
  // could not be reached before it.
  if (first_error_ != static_cast<size_t>(-1)) return;
  first_error_ = position;
  error_ = std::move(message);
}

long FirstIndex::find(const std::string& key) const {
  auto it = first_.find(key);
  // An absent key counts as the largest position, so a recorded error always comes before it. With
  // an error at 2, a key at 1 is found, while a key at 5 or an absent one throws.
  const size_t at = it == first_.end() ? static_cast<size_t>(-1) : it->second;
  if (first_error_ != static_cast<size_t>(-1) && first_error_ < at) throw TypeError(error_);
  return it == first_.end() ? -1 : static_cast<long>(at);
}

std::string_view stored_path(const json::Value& context) {
  return record::text_or(context, format::ctx::kFilePath, "");
}

template <class KeyOf>
FirstIndex index_contexts(const json::Array& contexts, KeyOf key_of) {
  FirstIndex index;
  for (size_t i = 0; i < contexts.size(); ++i) {
    try {
      index.add(i, key_of(stored_path(contexts[i])));
    } catch (const TypeError& e) {
      index.add_error(i, e.what());
    }
  }
  return index;
}

FirstIndex index_by_normalized_path(const json::Array& contexts) {
  return index_contexts(contexts, [](std::string_view path) { return paths::normalize_path(path); });
}

FirstIndex index_by_module_name(const json::Array& contexts) {
  return index_contexts(contexts, [](std::string_view path) { return module_name(path); });
}

bool is_function_chunk(const json::Value& chunk) {
  const json::Value* type = record::get(chunk, format::chunk::kType);
  return type != nullptr && type->is_string() && (type->as_string() == "function" || type->as_string() == "method");
}

std::string_view call_target(const json::Array& contexts, uint32_t context, uint32_t chunk, uint32_t call) {
  const json::Value& c = record::list_or_empty(contexts[context], format::ctx::kChunks).as_array()[chunk];
  const json::Value& rec = record::list_or_empty(c, "calls").as_array()[call];
  return record::text_or(rec, "target", "");
}

}  // namespace quarrin::code::analysis
