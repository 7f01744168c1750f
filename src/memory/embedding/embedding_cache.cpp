#include "memory/embedding/embedding_cache.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/errors.h"
#include "common/ids.h"
#include "common/import_prepare.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/stored_nesting.h"
#include "common/text_decode.h"
#include "common/utf8.h"
#include "memory/embedding/embedding_cache_format.h"
#include "memory/embedding/service_answer.h"

namespace quarrin::embedding {
namespace {

// The hash table's shared empty bucket is a function-local static of its
// header, made by the first map: made at import, where no fork can catch it.
[[maybe_unused]] const bool g_empty_map_at_import =
    import_prepare::on_import([] { tsl::ordered_map<std::string, VectorPtr> made; });

// Reads a cache file's text straight into vectors, without building a JSON
// tree (a full cache holds tens of millions of numbers). It accepts the
// object-of-number-arrays shape with any JSON white space; anything else
// stops it, and the caller falls back to the general reader for the error.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Scans the whole text. Returns true when it is a complete document;
  // false when it stopped, with `complete_end()` the byte after the last
  // complete member.
  bool run(tsl::ordered_map<std::string, VectorPtr>& map);

  // Whether the scan stopped inside the object with nothing but the end of
  // the text, or zero bytes (a machine crash can leave them), after it.
  bool stopped_at_end() const {
    if (!opened_) return false;
    for (size_t i = pos_; i < text_.size(); ++i)
      if (text_[i] != '\0') return false;
    return true;
  }
  size_t dropped_zero() const { return dropped_zero_; }
  bool repeated_key() const { return repeated_key_; }
  // Whether a whole rewrite would give the text's bytes again: the compact
  // layout, and every number spelled as our writer spells it.
  bool compact() const { return compact_; }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // Skips JSON white space; `canonical` is how many spaces the compact
  // layout has here (0 or 1).
  void space(size_t canonical) {
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
    if (pos_ - start != canonical || (canonical == 1 && text_[start] != ' ')) compact_ = false;
  }
  bool key(std::string& out);
  bool number(double& out);
  bool member(tsl::ordered_map<std::string, VectorPtr>& map);

  std::string_view text_;
  size_t pos_ = 0;
  size_t dropped_zero_ = 0;
  bool repeated_key_ = false;
  bool compact_ = true;
  bool opened_ = false;
  std::vector<double> values_;
};

bool Scanner::key(std::string& out) {
  if (!at('"')) return false;
  const size_t start = pos_;
  bool escaped = false;
  for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
    if (static_cast<unsigned char>(text_[pos_]) < 0x20) return false;
    if (text_[pos_] == '\\') {
      escaped = true;
      if (++pos_ == text_.size()) return false;
    }
  }
  if (pos_ == text_.size()) return false;
  ++pos_;
  std::string_view raw = text_.substr(start, pos_ - start);
  if (escaped) {
    json::Value v = json::parse(raw);  // throws for a bad escape: the caller falls back
    out = v.as_string();
  } else {
    raw = raw.substr(1, raw.size() - 2);
    if (!utf8::is_valid(raw)) return false;
    out.assign(raw);
  }
  return true;
}

bool Scanner::number(double& out) {
  const size_t start = pos_;
  auto rest = text_.substr(pos_);
  for (auto [word, value] : {std::pair<std::string_view, double>{"NaN", NAN},
                             {"Infinity", INFINITY},
                             {"-Infinity", -INFINITY}}) {
    if (rest.substr(0, word.size()) == word) {
      pos_ += word.size();
      out = value;
      return true;
    }
  }
  auto digit = [this] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (at('-')) ++pos_;
  if (at('0')) {
    ++pos_;
  } else if (digit()) {
    while (digit()) ++pos_;
  } else {
    return false;
  }
  const size_t int_digits = pos_ - start;
  bool is_int = true;
  if (at('.')) {
    is_int = false;
    ++pos_;
    if (!digit()) return false;
    while (digit()) ++pos_;
  }
  if (at('e') || at('E')) {
    is_int = false;
    ++pos_;
    if (at('+') || at('-')) ++pos_;
    if (!digit()) return false;
    while (digit()) ++pos_;
  }
  if (is_int && int_digits > 19) return false;  // the general reader decides about huge ints
  const char* first = text_.data() + start;
  auto [end, ec] = std::from_chars(first, text_.data() + pos_, out);
  if (ec != std::errc() || end != text_.data() + pos_) return false;
  if (is_int && out == 0.0) out = 0.0;  // json.loads reads "-0" as the int 0
  // Our writer spells each number as the repr of a 32-bit value; an int, a
  // capital exponent or a value no float holds is spelled otherwise, so a
  // whole rewrite would change its bytes.
  if (is_int || static_cast<double>(static_cast<float>(out)) != out ||
      text_.substr(start, pos_ - start).find('E') != std::string_view::npos)
    compact_ = false;
  return true;
}

bool Scanner::member(tsl::ordered_map<std::string, VectorPtr>& map) {
  std::string name;
  if (!key(name)) return false;
  space(0);
  if (!at(':')) return false;
  ++pos_;
  space(1);
  if (!at('[')) return false;
  ++pos_;
  values_.clear();
  space(0);
  if (at(']')) {
    ++pos_;
  } else {
    while (true) {
      double x;
      if (!number(x)) return false;
      values_.push_back(x);
      space(0);
      if (at(']')) {
        ++pos_;
        break;
      }
      if (!at(',')) return false;
      ++pos_;
      space(1);
    }
  }
  PlainVector vector = PlainVector::from_doubles(values_);
  if (vector.all_zero()) {  // a failed call's stand-in, never a result
    ++dropped_zero_;
    return true;
  }
  auto [it, inserted] = map.insert_or_assign(std::move(name), share(std::move(vector)));
  if (!inserted) repeated_key_ = true;
  return true;
}

bool Scanner::run(tsl::ordered_map<std::string, VectorPtr>& map) {
  space(0);
  if (!at('{')) return false;
  ++pos_;
  opened_ = true;
  space(0);
  if (at('}')) {
    ++pos_;
  } else {
    while (true) {
      if (!member(map)) return false;
      space(0);
      if (at('}')) {
        ++pos_;
        break;
      }
      if (!at(',')) return false;
      ++pos_;
      space(1);
    }
  }
  space(0);
  return pos_ == text_.size();
}

// The general reader: the host's errors for a file that is no cache.
tsl::ordered_map<std::string, VectorPtr> parse_general(std::string_view text) {
  files::check_utf8(text);
  json::Value doc = json::parse(text, nullptr, stored_nesting::kMaxStoredReadDepth);
  if (!doc.is_object())
    throw TypeError(std::string("the cache file holds a JSON ") + json_kind(doc) + ", not an object");
  tsl::ordered_map<std::string, VectorPtr> map;
  std::vector<double> values;
  for (const auto& [key, value] : doc.as_object()) {
    if (!value.is_array())
      throw TypeError("cache entry " + key + " is a JSON " + json_kind(value) + ", not an array");
    values.clear();
    for (const json::Value& x : value.as_array()) {
      if (!x.is_number()) throw TypeError("cache entry " + key + " holds a JSON " + json_kind(x) + ", not a number");
      values.push_back(x.as_float());
    }
    PlainVector vector = PlainVector::from_doubles(values);
    if (vector.all_zero()) continue;  // a failed call's stand-in, never a result
    map.insert_or_assign(key, share(std::move(vector)));
  }
  return map;
}

}  // namespace

std::string EmbeddingCache::key_for(std::string_view text) {
  utf8::check_encodable(text);  // the key hashes the text's UTF-8, which a lone surrogate has none of
  std::string hex = ids::sha256_hex(text);
  hex.resize(cache_format::kKeyLength);
  return hex;
}

VectorPtr EmbeddingCache::find(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

void EmbeddingCache::put(const std::string& key, VectorPtr vector) {
  auto [it, inserted] = map_.insert_or_assign(key, std::move(vector));
  // Replacing an entry the file already holds changes bytes before its end.
  if (!inserted && mirrored_ && static_cast<size_t>(it - map_.begin()) < *mirrored_) mirrored_.reset();
}

void EmbeddingCache::clear() {
  map_.clear();
  mirrored_.reset();
}

void EmbeddingCache::merge(const EmbeddingCache& file) {
  tsl::ordered_map<std::string, VectorPtr> merged;
  merged.reserve(file.map_.size() + map_.size());
  for (const auto& [key, vector] : file.map_) {
    auto mine = map_.find(key);
    merged.emplace(key, mine == map_.end() ? vector : mine->second);
  }
  for (const auto& [key, vector] : map_) merged.emplace(key, vector);
  map_ = std::move(merged);
  mirrored_.reset();
}

void EmbeddingCache::append_member(std::string& out, const std::string& key, const PlainVector& vector) const {
  json::write_line_to(out, json::Value(key));
  out += json::DumpOptions::line().key_sep;
  json::write_float_list_line_to(out, vector.data());
}

std::string EmbeddingCache::serialize() const {
  const std::string_view sep = json::DumpOptions::line().item_sep;
  std::string out;
  out.reserve(map_.size() * 64);
  out.push_back('{');
  bool first_entry = true;
  for (const auto& [key, vector] : map_) {
    if (!first_entry) out += sep;
    first_entry = false;
    append_member(out, key, *vector);
  }
  out.push_back('}');
  return out;
}

void EmbeddingCache::save(const std::string& path) {
  const std::optional<files::FileIdentity> now = files::identity(path);
  if (now && known_ && *now == *known_) {
    if (mirrored_ && *mirrored_ <= map_.size() && now->size >= 2) {
      const size_t from = *mirrored_;
      if (from == map_.size()) return;  // the file holds every entry already
      std::string tail;
      for (auto it = map_.begin() + static_cast<ptrdiff_t>(from); it != map_.end(); ++it) {
        if (!tail.empty() || from > 0) tail += json::DumpOptions::line().item_sep;
        append_member(tail, it->first, *it->second);
      }
      tail.push_back('}');
      // Unknown until the write is known whole. A failed one puts the file
      // back, with a new modification time: the next save reads it again.
      known_.reset();
      mirrored_.reset();
      known_ = files::overwrite_tail(path, static_cast<uint64_t>(now->size - 1), tail);
      mirrored_ = map_.size();
      return;
    }
  } else if (now) {
    merge_file(path);  // another writer's file, or one this cache never saw
  }
  write_whole(path);
}

void EmbeddingCache::merge_file(const std::string& path) {
  // A FIFO, device or folder is never read as a cache; the rename of the
  // whole write replaces it (or fails, for a folder).
  if (!files::is_regular_file(path)) return;
  const std::string text = files::read_file(path);
  try {
    merge(parse(text));
  } catch (const Error&) {
    // Not a cache this engine can read: it is replaced, as loading ignored it.
  }
}

void EmbeddingCache::write_whole(const std::string& path) {
  known_.reset();
  mirrored_.reset();
  files::write_file_atomic(path, serialize());
  known_ = files::identity(path);
  if (known_) mirrored_ = map_.size();
}

EmbeddingCache EmbeddingCache::parse_text(std::string_view text, ReadNote& note, bool& mirrors) {
  EmbeddingCache cache;
  Scanner scanner(text);
  bool whole = false;
  bool torn = false;
  try {
    whole = scanner.run(cache.map_);
    torn = !whole && scanner.stopped_at_end();
  } catch (const Error&) {
    whole = false;  // an odd key escape: the general reader decides
  }
  mirrors = false;
  if (whole) {
    mirrors = scanner.compact() && !scanner.repeated_key() && scanner.dropped_zero() == 0 &&
              !text.empty() && text.back() == '}';
  } else if (torn) {
    // The object ends before its closing brace: a write cut short. The
    // members read so far are whole; the partial one is lost.
    note.torn = true;
  } else {
    // No cache of ours: the general reader gives the host's error, or reads
    // an odd but valid file.
    cache.map_ = parse_general(text);
  }
  note.kept = cache.map_.size();
  return cache;
}

EmbeddingCache EmbeddingCache::parse(std::string_view text, ReadNote* note) {
  ReadNote local;
  bool mirrors = false;
  EmbeddingCache cache = parse_text(text, local, mirrors);
  if (note != nullptr) *note = local;
  return cache;
}

EmbeddingCache EmbeddingCache::read(const std::string& path, ReadNote* note) {
  const std::optional<files::FileIdentity> before = files::identity(path);
  const std::string text = files::read_file(path);
  ReadNote local;
  bool mirrors = false;
  EmbeddingCache cache = parse_text(text, local, mirrors);
  // The file is known only as it was read: unchanged while it was read.
  const std::optional<files::FileIdentity> after = files::identity(path);
  if (before && after && *before == *after && after->size == static_cast<int64_t>(text.size())) {
    cache.known_ = after;
    if (mirrors) cache.mirrored_ = cache.map_.size();
  }
  if (note != nullptr) *note = local;
  return cache;
}

}  // namespace quarrin::embedding
