// The chunk registry (chunks.json) and the global symbol index.
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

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

void CodingContextStore::remove_from_global_index(std::string_view file_path, bool save) {
  ScopedLock<StoreLock> guard(lock_);
  refresh_global_index();
  std::string path = paths::normalize_path(file_path);
  if (!global_index_.is_object()) {
    throw TypeError(std::string("the symbol index is a ") + record::kind_name(global_index_) +
                    ", not a dict");
  }
  bool changed = false;
  try {
    std::vector<std::string> emptied;
    std::vector<size_t> emptied_at;
    size_t position = 0;
    for (auto& [symbol, files_value] : global_index_.as_object()) {
      json::Value& files_list = const_cast<json::Value&>(files_value);
      if (files_list.is_array()) {
        auto& items = files_list.as_array();
        for (auto it = items.begin(); it != items.end(); ++it) {
          if (it->is_string() && it->as_string() == path) {
            items.erase(it);
            changed = true;
            global_index_text_.changed(position);
            if (items.empty()) {
              emptied.push_back(symbol);
              emptied_at.push_back(position);
            }
            break;
          }
        }
      }
      ++position;
    }
    // One pass: erasing the symbols one by one shifts the whole index each time.
    if (!emptied.empty()) {
      std::unordered_set<std::string_view> gone(emptied.begin(), emptied.end());
      global_index_.as_object().erase_if([&](const json::Member& member) { return gone.count(member.key) != 0; });
      global_index_text_.erased(emptied_at);
    }
  } catch (...) {
    global_index_text_.reset();  // a change may have gone unreported
    global_index_version_.unsaved = global_index_version_.unsaved || changed;
    throw;
  }
  if (changed) global_index_version_.unsaved = true;
  if (save) save_global_index();
}

void CodingContextStore::update_global_index(std::string_view file_path,
                                             const std::vector<std::string>& symbols) {
  ScopedLock<StoreLock> guard(lock_);
  std::string path = paths::normalize_path(file_path);
  remove_from_global_index(path, /*save=*/false);  // read again first when another store wrote it
  json::Object& index = global_index_.as_object();
  try {
    for (const std::string& symbol : symbols) {
      ptrdiff_t at = index.position_of(symbol);
      if (at < 0) {
        index.set(symbol, record::new_list());
        global_index_version_.unsaved = true;
        global_index_text_.appended();
        at = static_cast<ptrdiff_t>(index.size()) - 1;
      }
      json::Value& list = (index.begin() + at)->value;
      if (!list.is_array()) {
        throw TypeError(std::string("the symbol index entry of ") + symbol + " is not a list");
      }
      bool present = false;
      for (const json::Value& item : list.as_array()) {
        if (item.is_string() && item.as_string() == path) {
          present = true;
          break;
        }
      }
      if (!present) {
        list.push_back(json::Value(path));
        global_index_version_.unsaved = true;
        global_index_text_.changed(static_cast<size_t>(at));
      }
    }
  } catch (...) {
    global_index_text_.reset();  // a change may have gone unreported
    throw;
  }
  save_global_index();
}

}  // namespace quarrin::code
