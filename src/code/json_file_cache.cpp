/*
 * Keeps parsed JSON files by path and parses a file again only when its identity no longer matches
 * the stored one. Entries are added only through remember, once the file work has succeeded; the
 * old entry is dropped before that work, so a throw leaves nothing stale.
 */
#include "code/json_file_cache.h"

#include <utility>

#include "common/json_reader.h"

namespace quarrin::code {

std::shared_ptr<const json::Value> JsonFileCache::read(const std::string& path) {
  std::optional<files::FileIdentity> id = files::identity(path);
  if (!id) {
    entries_.erase(path);
    return nullptr;
  }
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.identity == *id) return it->second.value;
  entries_.erase(path);
  std::string text = files::read_text_strict(path);
  auto value = std::make_shared<json::Value>(json::parse(text));
  // The identity is taken again after reading: a file replaced while it was
  // read is then simply parsed again at the next call.
  std::optional<files::FileIdentity> after = files::identity(path);
  if (after && *after == *id) remember(path, *id, value);
  return value;
}

std::optional<json::Value> JsonFileCache::take(const std::string& path) {
  std::shared_ptr<const json::Value> shared = read(path);
  if (!shared) return std::nullopt;
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    // Not kept (changed while read): the caller's copy is the only one.
    if (shared.use_count() == 1) return std::move(*std::const_pointer_cast<json::Value>(shared));
    return *shared;
  }
  std::shared_ptr<json::Value> kept = std::move(it->second.value);
  entries_.erase(it);
  // `shared` and `kept` own the same value, so without this reset the count below would be at
  // least 2 and the value would be copied, not moved.
  shared.reset();
  if (kept.use_count() == 1) return std::move(*kept);
  return *kept;
}

// `text` and `value` are not compared: the caller must pass the value that `text` parses to, or
// later reads return something else than the file holds.
void JsonFileCache::write(const std::string& path, std::string_view text, json::Value value) {
  entries_.erase(path);
  files::write_file_atomic(path, text);
  std::optional<files::FileIdentity> id = files::identity(path);
  if (id) remember(path, *id, std::make_shared<json::Value>(std::move(value)));
}

void JsonFileCache::forget(const std::string& path) { entries_.erase(path); }

void JsonFileCache::remember(const std::string& path, const files::FileIdentity& identity,
                             std::shared_ptr<json::Value> value) {
  // Replacing a path evicts nothing. A new path at capacity evicts whichever entry comes first in
  // the container, without regard to age or use.
  if (entries_.size() >= capacity_ && entries_.find(path) == entries_.end()) {
    entries_.erase(entries_.begin());
  }
  entries_[path] = Entry{identity, std::move(value)};
}

}  // namespace quarrin::code
