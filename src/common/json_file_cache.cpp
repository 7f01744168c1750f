#include "common/json_file_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/int_digit_limit.h"
#include "common/json_list_text.h"
#include "common/json_reader.h"
#include "common/paths.h"
#include "common/stored_nesting.h"
#include "common/text_decode.h"
#include "common/timestamp.h"

namespace quarrin {

namespace {

int64_t now_ns() { return quarrin::timeutil::epoch_micros_now() * 1000; }

// Appends the digit counts of the ints of `value` longer than the lowest
// limit, in document order.
void note_long_ints(const json::Value& value, std::vector<size_t>& out) {
  if (value.is_big_int()) {
    const std::string& text = value.big_int_text();
    const size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    if (digits > int_digits::kThreshold) out.push_back(digits);
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array()) note_long_ints(item, out);
  } else if (value.is_object()) {
    for (const auto& member : value.as_object()) note_long_ints(member.value, out);
  }
}

}  // namespace

std::shared_ptr<const json::Value> JsonFileCache::parse_fresh(const std::string& path,
                                                              const files::FileIdentity& id,
                                                              std::string bytes) {
  // open(path, encoding="utf-8").read(): strict UTF-8, universal newlines.
  files::check_utf8(bytes);
  // Only text with a carriage return needs a translated copy: a store file
  // is tens of megabytes, and the bytes stay kept as they were read.
  const bool has_cr = std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
  std::vector<size_t> long_ints;
  constexpr int kDepth = stored_nesting::kMaxStoredReadDepth;
  auto value = std::make_shared<json::Value>(has_cr ? json::parse(files::translate_newlines(bytes), &long_ints, kDepth)
                                                    : json::parse(bytes, &long_ints, kDepth));
  // Kept only when the file did not change while it was read.
  std::optional<files::FileIdentity> after = files::identity(path);
  if (after && *after == id) remember(path, id, value, std::move(bytes), std::move(long_ints));
  return value;
}

std::shared_ptr<const json::Value> JsonFileCache::read(const std::string& path, uint64_t* version) {
  std::shared_ptr<const json::Value> value = read(path);
  auto it = entries_.find(path);
  *version = value && it != entries_.end() && it->second.value == value ? it->second.version : 0;
  return value;
}

std::optional<std::vector<long>> JsonFileCache::origin_between(const std::string& path, uint64_t from,
                                                               uint64_t to) const {
  auto it = changes_.find(path);
  if (from == 0 || to == 0 || it == changes_.end()) return std::nullopt;
  const std::vector<Change>& chain = it->second;
  size_t k = 0;
  while (k < chain.size() && chain[k].from != from) ++k;
  if (k == chain.size()) return std::nullopt;
  std::vector<long> origin = chain[k].origin;
  uint64_t at = chain[k].to;
  for (++k; at != to && k < chain.size() && chain[k].from == at; ++k) {
    std::vector<long> next = chain[k].origin;
    for (long& o : next) {
      o = o >= 0 && static_cast<size_t>(o) < origin.size() ? origin[static_cast<size_t>(o)] : -1;
    }
    origin = std::move(next);
    at = chain[k].to;
  }
  if (at != to) return std::nullopt;
  return origin;
}

std::shared_ptr<const json::Value> JsonFileCache::read(const std::string& path) {
  std::optional<files::FileIdentity> id = files::identity(path);
  if (!id) {
    entries_.erase(path);
    return nullptr;
  }
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.identity == *id) {
    Entry& entry = it->second;
    // Read after the identity: a version still held now was held when the
    // identity was taken, so the identity is that very file.
    if (!entry.racy && entry.hold.held()) {
      // The limit now in force, as the host's loader would apply it.
      int_digits::check_all(entry.long_ints);
      return entry.value;
    }
    if (!entry.racy) {
      // The process's budget of holds let go of this one: the identity alone
      // no longer vouches for the file, so its bytes are compared (with the
      // item texts a list keeps, else by parsing it again) and held anew.
      entry.racy = true;
      auto items = item_texts_.find(path);
      entry.bytes_in_items = items != item_texts_.end() && items->second.identity == entry.identity;
    }
    const int64_t checked_at = now_ns();
    if (holds_kept_bytes(path, entry)) {
      if (!entry.hold.held()) entry.hold = files::FileHold::of(path, *id);
      if (entry.hold.held() && checked_at - id->mtime_ns >= kRacyWindowNs) {
        entry.racy = false;
        entry.bytes_in_items = false;
        std::string().swap(entry.bytes);
      }
      int_digits::check_all(entry.long_ints);
      return entry.value;
    }
    entries_.erase(it);
    item_texts_.erase(path);  // they belong to the version seen before
    return parse_fresh(path, *id, files::read_file(path));
  }
  std::string bytes = files::read_file(path);
  if (it != entries_.end()) {
    // Replaced by another writer, most often another process adding to
    // the list this cache wrote: only what it added is parsed.
    if (std::shared_ptr<const json::Value> followed = follow_appends(path, *id, bytes)) return followed;
    entries_.erase(path);
  }
  // Item texts kept without their version belong to no file known now.
  item_texts_.erase(path);
  return parse_fresh(path, *id, std::move(bytes));
}

std::shared_ptr<const json::Value> JsonFileCache::follow_appends(const std::string& path,
                                                                 const files::FileIdentity& id,
                                                                 const std::string& bytes) {
  static constexpr std::string_view kOpen = "[\n  ";
  static constexpr std::string_view kBetween = ",\n  ";
  static constexpr std::string_view kClose = "\n]";
  auto entry = entries_.find(path);
  auto kept = item_texts_.find(path);
  if (entry == entries_.end() || kept == item_texts_.end() || kept->second.map ||
      kept->second.identity != entry->second.identity || !entry->second.value->is_array()) {
    return nullptr;
  }
  const std::vector<std::string>& old = kept->second.items;
  const size_t n = old.size();
  if (n == 0 || n != entry->second.value->as_array().size()) return nullptr;
  const std::string_view text = bytes;
  if (text.substr(0, kOpen.size()) != kOpen) return nullptr;

  // The file's first item is old item `first` (a list capped at its length
  // loses items from its front as others add).
  size_t first = 0;
  const size_t last_first = std::min(n, kMaxDroppedFromFront);
  while (first < last_first && text.substr(kOpen.size(), old[first].size()) != old[first]) ++first;
  if (first == last_first) return nullptr;
  size_t at = kOpen.size();
  for (size_t i = first; i < n; ++i) {
    if (i > first) {
      if (text.substr(at, kBetween.size()) != kBetween) return nullptr;
      at += kBetween.size();
    }
    if (text.substr(at, old[i].size()) != old[i]) return nullptr;
    at += old[i].size();
  }

  // What follows: the close, or more items and the close.
  std::string_view rest = text.substr(at);
  json::Value added = json::Value::array();
  std::vector<std::string> added_texts;
  if (rest != kClose) {
    if (rest.substr(0, kBetween.size()) != kBetween) return nullptr;
    try {
      std::vector<size_t> long_ints;
      added = json::parse(std::string("[") + std::string(rest.substr(1)), &long_ints,
                          stored_nesting::kMaxStoredReadDepth);
    } catch (const std::exception&) {
      return nullptr;  // the whole file's parse reports it, at its place
    }
    // Trusted only when the items' texts are the file's, byte for byte, so
    // the kept texts stay those of the file.
    std::string_view tail = rest.substr(kBetween.size());
    for (const json::Value& item : added.as_array()) {
      if (!added_texts.empty()) {
        if (tail.substr(0, kBetween.size()) != kBetween) return nullptr;
        tail.remove_prefix(kBetween.size());
      }
      std::string item_text = json::indented_list_item(item, stored_nesting::kMaxStoredReadDepth);
      if (tail.substr(0, item_text.size()) != item_text) return nullptr;
      tail.remove_prefix(item_text.size());
      added_texts.push_back(std::move(item_text));
    }
    if (added_texts.empty() || tail != kClose) return nullptr;
  }

  // The digit counts of the items kept and added, before anything changes.
  std::vector<std::pair<size_t, std::vector<size_t>>> long_ints;
  for (const auto& [i, digits] : kept->second.long_ints) {
    if (i >= first) long_ints.emplace_back(i - first, digits);
  }
  const size_t kept_count = n - first;
  for (size_t j = 0; j < added_texts.size(); ++j) {
    std::vector<size_t> found;
    note_long_ints(added.as_array()[j], found);
    if (!found.empty()) long_ints.emplace_back(kept_count + j, std::move(found));
  }
  std::vector<size_t> all_long_ints;
  for (const auto& [i, digits] : long_ints) all_long_ints.insert(all_long_ints.end(), digits.begin(), digits.end());
  int_digits::check_all(all_long_ints);

  const uint64_t from = entry->second.version;
  std::shared_ptr<json::Value> previous = std::move(entry->second.value);
  entries_.erase(entry);
  json::Value list = previous.use_count() == 1 ? std::move(*previous) : json::Value(*previous);
  previous.reset();
  json::Array& items = list.as_array();
  items.erase(items.begin(), items.begin() + static_cast<long>(first));
  for (json::Value& item : added.as_array()) items.push_back(std::move(item));

  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (size_t i = first; i < n; ++i) texts.push_back(std::move(kept->second.items[i]));
  for (std::string& t : added_texts) texts.push_back(std::move(t));
  std::vector<long> origin;
  origin.reserve(items.size());
  for (size_t i = first; i < n; ++i) origin.push_back(static_cast<long>(i));
  origin.resize(items.size(), -1);

  auto value = std::make_shared<json::Value>(std::move(list));
  // Kept only when the file did not change while it was read.
  std::optional<files::FileIdentity> after = files::identity(path);
  if (!after || *after != id) {
    item_texts_.erase(kept);
    return value;
  }
  kept->second = ItemTexts{id, std::move(texts), false, std::move(long_ints)};
  remember(path, id, value, std::string(), std::move(all_long_ints), /*bytes_in_items=*/true);
  std::vector<Change>& chain = changes_[path];
  if (chain.size() >= kChangesKept) chain.erase(chain.begin());
  chain.push_back(Change{from, entries_[path].version, std::move(origin)});
  return value;
}

std::optional<json::Value> JsonFileCache::take(const std::string& path) {
  std::shared_ptr<const json::Value> shared = read(path);
  if (!shared) return std::nullopt;
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    // Not kept (changed while read): the caller's copy is the only one.
    taken_.erase(path);
    if (shared.use_count() == 1) return std::move(*std::const_pointer_cast<json::Value>(shared));
    return *shared;
  }
  taken_[path] = it->second.version;
  std::shared_ptr<json::Value> kept = std::move(it->second.value);
  entries_.erase(it);
  shared.reset();
  if (kept.use_count() == 1) return std::move(*kept);
  return *kept;
}

json::Value JsonFileCache::claim(const std::string& path, std::shared_ptr<const json::Value> loaded) {
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.value == loaded) {
    taken_[path] = it->second.version;
    std::shared_ptr<json::Value> kept = std::move(it->second.value);
    entries_.erase(it);
    loaded.reset();
    if (kept.use_count() == 1) return std::move(*kept);
    return *kept;
  }
  taken_.erase(path);
  if (loaded.use_count() == 1) return std::move(*std::const_pointer_cast<json::Value>(loaded));
  return *loaded;
}

void JsonFileCache::write(const std::string& path, std::string text, json::Value value) {
  entries_.erase(path);
  item_texts_.erase(path);
  changes_.erase(path);
  taken_.erase(path);
  auto kept_value = std::make_shared<json::Value>(std::move(value));
  std::vector<size_t> long_ints;
  note_long_ints(*kept_value, long_ints);
  const std::string_view whole = text;
  files::WrittenFile written = files::write_file_atomic_settled(path, std::span<const std::string_view>(&whole, 1));
  keep_written([&] {
    remember(path, written.identity, std::move(kept_value), std::move(text), std::move(long_ints),
             /*bytes_in_items=*/false, written.settled);
  }, path);
}

template <class Keep>
void JsonFileCache::keep_written(Keep&& keep, const std::string& path) {
  // The file is written: keeping its parse only saves a read, so memory
  // running out here leaves it unkept (the next read parses the file)
  // rather than failing a write that happened.
  try {
    keep();
  } catch (const std::bad_alloc&) {
    forget(path);
  }
}

std::shared_ptr<const json::Value> JsonFileCache::write_list(const std::string& path, json::Value list,
                                                             const std::vector<long>* origin) {
  return write_items(path, std::move(list), origin);
}

std::shared_ptr<const json::Value> JsonFileCache::write_map(const std::string& path, json::Value map,
                                                            const std::vector<long>* origin) {
  return write_items(path, std::move(map), origin);
}

namespace {

std::vector<std::string_view> item_pieces(const std::vector<std::string>& texts, bool map) {
  return map ? json::indented_map_pieces(texts) : json::indented_list_pieces(texts);
}

}  // namespace

std::shared_ptr<const json::Value> JsonFileCache::write_items(const std::string& path, json::Value value,
                                                              const std::vector<long>* origin) {
  const bool map = value.is_object();
  const size_t count = map ? value.as_object().size() : value.as_array().size();
  std::vector<std::string> old;
  std::vector<std::pair<size_t, std::vector<size_t>>> old_long_ints;
  auto kept = item_texts_.find(path);
  if (origin != nullptr && kept != item_texts_.end()) {
    // Reused only when they belong to the version on disk.
    std::optional<files::FileIdentity> now = files::identity(path);
    if (now && *now == kept->second.identity && kept->second.map == map) {
      old = std::move(kept->second.items);
      old_long_ints = std::move(kept->second.long_ints);
    }
  }
  if (kept != item_texts_.end()) item_texts_.erase(kept);

  // Every item the caller added or changed must keep the file within the
  // write limit, checked before anything is written; an item carried over
  // from the file as read is written back as it was, whatever the build
  // that wrote it allowed.
  auto check_new = [&](size_t i, const json::Value& item) {
    const bool is_new = origin == nullptr || i >= origin->size() || (*origin)[i] < 0;
    if (is_new && !stored_nesting::storable(item, 1)) {
      stored_nesting::check_storable(item, 1, "a record of " + paths::basename(path));
    }
  };
  if (map) {
    size_t i = 0;
    for (const auto& member : value.as_object()) check_new(i++, member.value);
  } else {
    const json::Array& items = value.as_array();
    for (size_t i = 0; i < count; ++i) check_new(i, items[i]);
  }

  std::vector<std::string> texts(count);
  std::vector<std::pair<size_t, std::vector<size_t>>> long_ints;
  // An item's text is reused with what it was known to hold; a new one is
  // looked through as it is serialised.
  auto reuse = [&](size_t i) {
    long from = origin != nullptr && i < origin->size() ? (*origin)[i] : -1;
    if (from >= 0 && static_cast<size_t>(from) < old.size() && !old[static_cast<size_t>(from)].empty()) {
      texts[i] = std::move(old[static_cast<size_t>(from)]);
      if (!old_long_ints.empty()) {
        auto at = std::lower_bound(old_long_ints.begin(), old_long_ints.end(), static_cast<size_t>(from),
                                   [](const auto& entry, size_t k) { return entry.first < k; });
        if (at != old_long_ints.end() && at->first == static_cast<size_t>(from)) long_ints.emplace_back(i, at->second);
      }
      return true;
    }
    return false;
  };
  auto note = [&](size_t i, const json::Value& item) {
    std::vector<size_t> found;
    note_long_ints(item, found);
    if (!found.empty()) long_ints.emplace_back(i, std::move(found));
  };
  if (map) {
    size_t i = 0;
    for (const auto& member : value.as_object()) {
      if (!reuse(i)) {
        texts[i] = json::indented_map_member(member.key, member.value, stored_nesting::kMaxStoredReadDepth);
        note(i, member.value);
      }
      ++i;
    }
  } else {
    const json::Array& items = value.as_array();
    for (size_t i = 0; i < count; ++i) {
      if (!reuse(i)) {
        texts[i] = json::indented_list_item(items[i], stored_nesting::kMaxStoredReadDepth);
        note(i, items[i]);
      }
    }
  }
  std::vector<size_t> all_long_ints;
  for (const auto& [i, digits] : long_ints) all_long_ints.insert(all_long_ints.end(), digits.begin(), digits.end());
  entries_.erase(path);
  // The version taken for this write, when the caller says what it kept.
  std::optional<uint64_t> from;
  auto taken = taken_.find(path);
  if (origin != nullptr && taken != taken_.end() && origin->size() == count) from = taken->second;
  auto kept_value = std::make_shared<json::Value>(std::move(value));
  // Written piece by piece: a long list or map is never joined in memory.
  const std::vector<std::string_view> pieces = item_pieces(texts, map);
  const files::WrittenFile written = files::write_file_atomic_settled(path, pieces);
  keep_written([&] {
    if (item_texts_.size() >= capacity_) item_texts_.erase(item_texts_.begin());
    item_texts_[path] = ItemTexts{written.identity, std::move(texts), map, std::move(long_ints)};
    remember(path, written.identity, kept_value, std::string(), std::move(all_long_ints), /*bytes_in_items=*/true,
             written.settled);
    if (from) {
      std::vector<Change>& chain = changes_[path];
      if (chain.size() >= kChangesKept) chain.erase(chain.begin());
      chain.push_back(Change{*from, entries_[path].version, *origin});
    } else {
      changes_.erase(path);
    }
  }, path);
  return kept_value;
}

void JsonFileCache::forget(const std::string& path) {
  entries_.erase(path);
  item_texts_.erase(path);
  changes_.erase(path);
  taken_.erase(path);
}

void JsonFileCache::forget_folder(std::string_view folder) {
  std::string prefix(folder);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  const auto below = [&prefix](const auto& entry) { return entry.first.starts_with(prefix); };
  std::erase_if(entries_, below);
  std::erase_if(item_texts_, below);
  std::erase_if(changes_, below);
  std::erase_if(taken_, below);
}

void JsonFileCache::remember(const std::string& path, const files::FileIdentity& identity,
                             std::shared_ptr<json::Value> value, std::string bytes, std::vector<size_t> long_ints,
                             bool bytes_in_items, bool settled) {
  if (entries_.size() >= capacity_ && entries_.find(path) == entries_.end()) {
    entries_.erase(entries_.begin());
  }
  Entry entry{identity, files::FileHold::of(path, identity), std::move(value), std::move(bytes), bytes_in_items,
              true, next_version_++, std::move(long_ints)};
  // A value kept anew ends what was taken before it.
  taken_.erase(path);
  // Its identity alone is trusted only while the version is held.
  if (entry.hold.held() && (settled || now_ns() - identity.mtime_ns >= kRacyWindowNs)) {
    entry.racy = false;
    entry.bytes_in_items = false;
    std::string().swap(entry.bytes);
  }
  entries_[path] = std::move(entry);
}

bool JsonFileCache::holds_kept_bytes(const std::string& path, const Entry& entry) const {
  if (!entry.bytes_in_items) return files::contents_equal(path, entry.bytes);
  auto items = item_texts_.find(path);
  // The texts are gone or belong to another version: nothing to compare
  // with, so the file counts as changed and is parsed again.
  if (items == item_texts_.end() || items->second.identity != entry.identity) return false;
  return files::contents_equal(path, item_pieces(items->second.items, items->second.map));
}

}  // namespace quarrin
