/*
 * Turns one stored chunk into the view the scorer works from, and hands out the word ids such
 * views are written in. chunk_fingerprint hashes the fields a view depends on, so a caller can
 * tell whether an older view still holds; when it does not, derive_chunk_view lower-cases the
 * texts, collects their words with set flags, and interns them through the WordInterner passed in.
 * Ids have meaning within that one interner, so views to be compared have to share it. A malformed
 * chunk yields a view with its error set, to be checked before the other fields are used.
 */
#include "code/quenlo/chunk_view.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "code/quenlo/query_analysis.h"
#include "common/errors.h"
#include "common/pystr.h"

namespace quarrin::code::quenlo {

uint32_t WordInterner::find(std::string_view word) const {
  std::shared_lock lock(mu_);
  auto it = ids_.find(std::string(word));
  return it == ids_.end() ? kNone : it->second;
}

// Looks the word up under the shared lock first, so known words do not block other readers.
// Another thread may add the same word between the two locks; emplace then keeps the existing
// entry and its id is returned. A new word gets the map's size before insertion as its id: 0, 1, 2
// and so on.
uint32_t WordInterner::intern(std::string_view word) {
  {
    std::shared_lock lock(mu_);
    auto it = ids_.find(std::string(word));
    if (it != ids_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  auto [it, added] = ids_.emplace(std::string(word), static_cast<uint32_t>(ids_.size()));
  return it->second;
}

size_t WordInterner::size() const {
  std::shared_lock lock(mu_);
  return ids_.size();
}

// Different bytes can share a bit, so a passing mask test still needs a real substring search,
// while a failing one rules the match out. For "ab" the bytes 97 and 98 set bits 33 and 34, and
// the pair gives 97 * 7 + 98 * 13 = 1953, which is bit 33 again.
uint64_t substring_mask(std::string_view text) noexcept {
  uint64_t mask = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    mask |= uint64_t{1} << (p[i] & 63);
    if (i + 1 < text.size()) mask |= uint64_t{1} << ((p[i] * 7 + p[i + 1] * 13) & 63);
  }
  return mask;
}

uint8_t ChunkView::flags_of(uint32_t id) const noexcept {
  auto it = std::lower_bound(words.begin(), words.end(), id,
                             [](const std::pair<uint32_t, uint8_t>& w, uint32_t v) { return w.first < v; });
  return it != words.end() && it->first == id ? it->second : 0;
}

namespace {

// A fast 64-bit hash, fed field by field.
class Hasher {
 public:
  void bytes(std::string_view s) noexcept {
    // Hashing the length first keeps field boundaries apart, so "ab" then "c" feeds other words
    // than "a" then "bc".
    word(s.size());
    size_t i = 0;
    if (s.size() >= 64) {
      // Four independent lanes, so long texts hash at memory speed.
      uint64_t lane[4] = {h_, h_ ^ 0x9E3779B97F4A7C15ull, h_ ^ 0xC2B2AE3D27D4EB4Full, h_ ^ 0x165667B19E3779F9ull};
      for (; i + 32 <= s.size(); i += 32) {
        for (int k = 0; k < 4; ++k) {
          uint64_t v;
          std::memcpy(&v, s.data() + i + 8 * k, 8);
          lane[k] = (lane[k] ^ v) * 0x9E3779B97F4A7C15ull;
          lane[k] ^= lane[k] >> 29;
        }
      }
      for (uint64_t l : lane) word(l);
    }
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t v;
      std::memcpy(&v, s.data() + i, 8);
      word(v);
    }
    uint64_t tail = 0;
    // Copies the last 0 to 7 bytes over zeros; the length hashed above tells this padding from
    // real zero bytes.
    std::memcpy(&tail, s.data() + i, s.size() - i);
    word(tail);
  }
  void word(uint64_t v) noexcept {
    h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  void value(const json::Value& v) noexcept {
    word(static_cast<uint64_t>(v.kind()) + 0x100);
    switch (v.kind()) {
      case json::Kind::kNull: break;
      case json::Kind::kBool: word(v.as_bool()); break;
      case json::Kind::kInt:
        if (v.is_big_int()) {
          bytes(v.big_int_text());
        } else {
          word(v.is_big_unsigned() ? v.as_uint() : static_cast<uint64_t>(v.as_int()));
          // Separates values with the same 64 bits, such as -1 and 18446744073709551615.
          word(v.is_big_unsigned());
        }
        break;
      case json::Kind::kFloat: {
        double d = v.as_float();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        word(bits);
        break;
      }
      case json::Kind::kString: bytes(v.as_string()); break;
      case json::Kind::kArray:
        word(v.as_array().size());
        for (const json::Value& item : v.as_array()) value(item);
        break;
      case json::Kind::kObject:
        word(v.as_object().size());
        for (const auto& [key, item] : v.as_object()) {
          bytes(key);
          value(item);
        }
        break;
    }
  }
  uint64_t done() const noexcept { return h_ ^ (h_ >> 31); }

 private:
  uint64_t h_ = 0x243F6A8885A308D3ull;
};

// A field that derive_chunk_view starts to read has to be added here, or a change to it would
// leave the old view in use.
constexpr std::string_view kReadFields[] = {"keywords", "name", "summary", "content", "type",
                                            "hash_id", "embedding_id", "start_line", "end_line"};

}  // namespace

uint64_t chunk_fingerprint(const json::Value& chunk) noexcept {
  Hasher h;
  if (!chunk.is_object()) {
    h.word(1);
    h.value(chunk);
    return h.done();
  }
  // One pass over the members in stored order; a field the view does not
  // read leaves the fingerprint alone. (Two maps with the same fields in
  // another order get two fingerprints: a view is derived again, no more.)
  for (const auto& [key, value] : chunk.as_object()) {
    bool read = false;
    for (std::string_view k : kReadFields) read = read || key == k;
    if (!read) continue;
    h.bytes(key);
    h.value(value);
  }
  return h.done();
}

ChunkViewPtr derive_chunk_view(const json::Value& chunk, uint64_t fingerprint, WordInterner& interner) {
  auto view = std::make_shared<ChunkView>();
  view->fingerprint = fingerprint;
  try {
    if (!chunk.is_object()) throw TypeError(std::string("chunk must be dict, not ") + chunk.kind_name());
    std::unordered_map<std::string, uint8_t> flags;
    const std::vector<std::string> keywords = chunk_keywords(chunk);
    const std::string summary = pystr::lower(chunk_text_field(chunk, "summary"));
    const std::string content = pystr::lower(chunk_text_field(chunk, "content"));
    const std::string name = pystr::lower(chunk_text_field(chunk, "name"));
    const std::string type = pystr::lower(chunk_text_field(chunk, "type"));

    // One map entry per word gathers the flags of all its sources. A whole keyword enters both
    // bags, its parts just the wide one.
    for (const std::string& kw : keywords) {
      flags[pystr::lower(kw)] |= kInBag | kInWideBag;
      for (const std::string& part : decompose_compound(kw)) flags[part] |= kInWideBag;
    }
    WordSet runs;
    add_ascii_word_runs(summary, runs);
    for (const std::string& w : runs) flags[w] |= kInBag | kInWideBag | kInSummary;
    runs.clear();
    add_ascii_word_runs(content, runs);
    for (const std::string& w : runs) flags[w] |= kInBag | kInWideBag | kInContent;
    const WordSet name_parts = decompose_compound(name);
    for (const std::string& part : name_parts) flags[part] |= (name.empty() ? 0 : kInBag) | kInWideBag | kInNameParts;
    flags[name] |= (name.empty() ? 0 : kInBag) | kInWideBag;

    view->words.reserve(flags.size());
    for (const auto& [word, f] : flags) view->words.emplace_back(interner.intern(word), f);
    // flags_of searches by id, so the order matters; the ids are distinct because the map held
    // each word once.
    std::sort(view->words.begin(), view->words.end());
    view->name_id = interner.intern(name);
    view->name_mask = substring_mask(name);
    // For "parser.load" the parent is "parser"; a name without a dot has none.
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
      view->parent_class = name.substr(0, dot);
      view->parent_id = interner.intern(*view->parent_class);
    }
    view->name = name;
    view->summary_mask = substring_mask(summary);
    view->summary = summary;
    view->has_content = !content.empty();
    view->type = type;
    if (!type.empty()) view->type_id = interner.intern(type);

    const json::Object& fields = chunk.as_object();
    const json::Value* hash = fields.find("hash_id");
    const json::Value* emb = fields.find("embedding_id");
    auto truthy = [](const json::Value* v) {
      if (v == nullptr) return false;
      switch (v->kind()) {
        case json::Kind::kNull: return false;
        case json::Kind::kBool: return v->as_bool();
        case json::Kind::kInt: return v->is_big_unsigned() || v->as_int() != 0;
        case json::Kind::kFloat: return v->as_float() != 0.0;
        case json::Kind::kString: return !v->as_string().empty();
        case json::Kind::kArray: return !v->as_array().empty();
        case json::Kind::kObject: return !v->as_object().empty();
      }
      return false;
    };
    // Only a str key can name a stored vector.
    const json::Value* key = truthy(hash) ? hash : emb;
    if (key != nullptr && key->is_string()) view->vector_key = key->as_string();
    view->start_line = LineValue::of(fields.find("start_line"));
    view->end_line = LineValue::of(fields.find("end_line"));
  } catch (const TypeError& e) {
    view->error = e.what();
  }
  return view;
}

}  // namespace quarrin::code::quenlo
