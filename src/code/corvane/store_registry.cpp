// The chunk registry (chunks.json) and the global symbol index.
#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/pystr.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

constexpr std::string_view kLogger = "quarrin_mcp.nimbrel_coding.corvane";

void require_map(const json::Value& value, std::string_view what) {
  if (!value.is_object()) {
    throw TypeError(std::string(what) + " must be a dict, not " + record::kind_name(value));
  }
}

}  // namespace

// A registry or index file that is not one JSON value reads as an empty map.
// What it held is kept: the file is moved aside (unless it held nothing but
// white space) before any save could overwrite it.
json::Value CodingContextStore::load_map_file(const std::string& path) {
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> value;
  try {
    value = cache_.read(path);
  } catch (const JsonDecodeError&) {
    cache_.forget(path);
    std::string raw = files::read_file(path);
    if (!pystr::strip(raw).empty()) {
      std::string moved = files::move_aside(path);
      log_message(kLogger, LogLevel::kWarning,
                  "Could not decode " + path + "; moved it aside to " + moved + " and started empty");
    }
    return record::new_map();
  }
  if (!value) return record::new_map();
  if (value->is_null()) return json::Value();
  require_map(*value, paths::basename(path));
  return *value;
}

void CodingContextStore::save_map_file(const std::string& path, const json::Value& map) {
  ScopedLock<StoreLock> guard(lock_);
  cache_.write(path, json::dump_indented(map), map);
}

json::Value CodingContextStore::load_chunks() { return load_map_file(chunks_path_); }

void CodingContextStore::save_chunks(const json::Value& chunks) {
  if (!chunks.is_object()) {
    throw TypeError(std::string("chunks must be a dict, not ") + record::kind_name(chunks));
  }
  save_map_file(chunks_path_, chunks);
}

std::shared_ptr<const json::Value> CodingContextStore::read_registry() {
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared;
  try {
    shared = cache_.read(chunks_path_);
  } catch (const JsonDecodeError&) {
    return std::make_shared<const json::Value>(load_map_file(chunks_path_));  // moves it aside
  }
  if (!shared) return std::make_shared<const json::Value>(record::new_map());
  if (shared->is_null()) throw TypeError("chunks.json holds None, not a dict");
  require_map(*shared, "chunks.json");
  return shared;
}

json::Value CodingContextStore::get_cached_chunk(std::string_view hash_id) {
  std::shared_ptr<const json::Value> registry = read_registry();
  // Only the one record is copied out of the shared registry.
  const json::Value* found = record::get(*registry, hash_id);
  if (found == nullptr || found->is_null()) return json::Value();
  require_map(*found, "a cached chunk");
  return *found;
}

namespace {

json::Value without_vector(const json::Value& chunk_data) {
  json::Value clean = record::new_map();
  for (const auto& [key, value] : chunk_data.as_object()) {
    if (key == format::chunk::kVector) continue;
    record::set(clean, key, value);
  }
  return clean;
}

}  // namespace

void CodingContextStore::cache_chunk(const json::Value& chunk_data) {
  json::Value one = record::new_list();
  one.push_back(chunk_data);
  cache_chunks(one);
}

void CodingContextStore::cache_chunks(const json::Value& chunks) {
  // Chunks without a hash id are skipped before the registry is read at all.
  std::vector<const json::Value*> todo;
  for (const json::Value& chunk : chunks.as_array()) {
    const json::Value* hash = record::get(chunk, format::chunk::kHashId);
    if (hash == nullptr || !record::truthy(*hash)) continue;
    if (!hash->is_string()) {
      throw TypeError(std::string("hash_id must be a str, not ") + record::kind_name(*hash));
    }
    todo.push_back(&chunk);
  }
  if (todo.empty()) return;
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared = read_registry();
  bool any_new = false;
  for (const json::Value* chunk : todo) {
    if (record::get(*shared, record::get(*chunk, format::chunk::kHashId)->as_string()) == nullptr) {
      any_new = true;
      break;
    }
  }
  if (!any_new) return;  // nothing written, the parsed registry stays kept
  json::Value registry = cache_.claim(chunks_path_, std::move(shared));
  // New records only ever go after the ones kept, so the text of every kept
  // record is reused and only the new ones are serialised.
  const size_t kept = registry.as_object().size();
  for (const json::Value* chunk : todo) {
    const std::string& hash = record::get(*chunk, format::chunk::kHashId)->as_string();
    if (record::get(registry, hash) != nullptr) continue;
    record::set(registry, hash, without_vector(*chunk));
  }
  std::vector<long> origin(registry.as_object().size(), -1);
  for (size_t i = 0; i < kept; ++i) origin[i] = static_cast<long>(i);
  cache_.write_map(chunks_path_, std::move(registry), &origin);
}

json::Value CodingContextStore::load_global_index() { return load_map_file(global_index_path_); }

void CodingContextStore::save_global_index() {
  ScopedLock<StoreLock> guard(lock_);
  refresh_global_index();
  std::string whole_text;
  std::string_view text;
  if (!global_index_.is_object()) {
    global_index_text_.reset();
    whole_text = json::dump_indented(global_index_);
    text = whole_text;
  } else {
    // The index grows with every file stored: only the symbols changed
    // since the last save are serialised again.
    text = global_index_text_.text(global_index_.as_object());
  }
  files::WrittenFile written =
      files::write_file_atomic_settled(global_index_path_, std::span<const std::string_view>(&text, 1));
  synced_global_index(written.identity);
}

json::Value CodingContextStore::global_index() {
  ScopedLock<StoreLock> guard(lock_);
  refresh_global_index();
  return global_index_;
}

void CodingContextStore::set_global_index(json::Value index) {
  ScopedLock<StoreLock> guard(lock_);
  global_index_ = std::move(index);
  global_index_text_.reset();
  global_index_version_.hold.reset();
  global_index_version_.unsaved = true;
}

void CodingContextStore::synced_global_index(const std::optional<files::FileIdentity>& written) {
  global_index_version_.unsaved = false;
  global_index_version_.hold =
      written ? files::FileHold::of(global_index_path_, *written) : files::FileHold();
}

void CodingContextStore::refresh_global_index() {
  if (global_index_version_.unsaved) return;
  const std::optional<files::FileIdentity> now = files::identity(global_index_path_);
  // A file gone since keeps the index read from it; the next save writes it.
  if (!now) {
    global_index_version_.hold.reset();
    return;
  }
  if (global_index_version_.hold.matches(*now)) return;
  // Another store wrote the index: its symbols are the ones to change.
  global_index_ = load_map_file(global_index_path_);
  global_index_text_.reset();
  synced_global_index(files::identity(global_index_path_) == now ? now : std::nullopt);
}

void CodingContextStore::require_index_map() const {
  if (!global_index_.is_object()) {
    throw TypeError(std::string("the symbol index is a ") + record::kind_name(global_index_) +
                    ", not a dict");
  }
}

// The index is changed all or nothing: every check and every allocation is
// made against the index as it stands, and only then is it changed, by
// moves that cannot fail. A throw (a list of the wrong kind, memory running
// out) leaves the index and its kept text exactly as they were, so no later
// save writes half of a change.
bool CodingContextStore::reindex_path(const std::string& path, const std::vector<std::string>& symbols) {
  json::Object& index = global_index_.as_object();
  const size_t n = index.size();

  // Where `path` leaves: its first place in each list that holds it, and
  // the symbols whose list it empties, which leave the index.
  struct Leaving {
    size_t member;
    size_t item;
  };
  std::vector<Leaving> leaving;
  std::vector<size_t> emptied;
  std::vector<char> stays_listed(n, 0);  // the list still holds `path` afterwards
  size_t position = 0;
  for (const json::Member& member : index) {
    if (member.value.is_array()) {
      const json::Array& items = member.value.as_array();
      int found = 0;
      for (size_t k = 0; k < items.size() && found < 2; ++k) {
        if (items[k].is_string() && items[k].as_string() == path) {
          if (found++ == 0) leaving.push_back({position, k});
        }
      }
      if (found == 2) stays_listed[position] = 1;
      if (found > 0 && items.size() == 1) emptied.push_back(position);
    }
    ++position;
  }

  // Where it joins: the end of each symbol's list, or a new member at the
  // end of the index for a symbol absent (or emptied above).
  std::vector<char> is_emptied(n, 0);
  for (size_t at : emptied) is_emptied[at] = 1;
  std::vector<size_t> joining;
  std::vector<json::Member> appended;
  std::unordered_set<std::string_view> appended_keys;
  for (const std::string& symbol : symbols) {
    const ptrdiff_t at = index.position_of(symbol);
    if (at < 0 || is_emptied[static_cast<size_t>(at)]) {
      if (appended_keys.insert(symbol).second) {
        json::Value list = record::new_list();
        list.push_back(json::Value(path));
        appended.emplace_back(symbol, std::move(list));
      }
      continue;
    }
    json::Value& list = (index.begin() + at)->value;
    if (!list.is_array()) {
      throw TypeError(std::string("the symbol index entry of ") + symbol + " is not a list");
    }
    if (stays_listed[static_cast<size_t>(at)]) continue;
    stays_listed[static_cast<size_t>(at)] = 1;
    // Room for the item now, so adding it later cannot fail.
    list.as_array().reserve(list.as_array().size() + 1);
    joining.push_back(static_cast<size_t>(at));
  }
  json::Value item(path);
  std::vector<json::Value> items(joining.size(), item);
  if (leaving.empty() && joining.empty() && appended.empty()) return false;

  // The change itself. Only splice() allocates, all or nothing, before it
  // moves anything; the rest neither allocates nor fails.
  const size_t appended_count = appended.size();
  index.splice(emptied, std::move(appended));
  auto moved_to = [&](size_t old_position) {
    return old_position - static_cast<size_t>(std::lower_bound(emptied.begin(), emptied.end(), old_position) -
                                              emptied.begin());
  };
  for (const Leaving& l : leaving) {
    if (is_emptied[l.member]) continue;
    json::Array& list = (index.begin() + static_cast<ptrdiff_t>(moved_to(l.member)))->value.as_array();
    list.erase(list.begin() + static_cast<ptrdiff_t>(l.item));
  }
  for (size_t k = 0; k < joining.size(); ++k) {
    (index.begin() + static_cast<ptrdiff_t>(moved_to(joining[k])))->value.as_array().push_back(std::move(items[k]));
  }

  // The kept text learns of every change (none of which can fail).
  global_index_version_.unsaved = true;
  for (const Leaving& l : leaving) global_index_text_.changed(l.member);
  for (size_t at : joining) global_index_text_.changed(at);
  global_index_text_.erased(emptied);
  for (size_t k = 0; k < appended_count; ++k) global_index_text_.appended();
  return true;
}

void CodingContextStore::remove_from_global_index(std::string_view file_path, bool save) {
  ScopedLock<StoreLock> guard(lock_);
  refresh_global_index();
  std::string path = paths::normalize_path(file_path);
  require_index_map();
  reindex_path(path, {});
  if (save) save_global_index();
}

void CodingContextStore::update_global_index(std::string_view file_path,
                                             const std::vector<std::string>& symbols) {
  ScopedLock<StoreLock> guard(lock_);
  refresh_global_index();  // read again first when another store wrote it
  std::string path = paths::normalize_path(file_path);
  require_index_map();
  reindex_path(path, symbols);
  save_global_index();
}

}  // namespace quarrin::code
