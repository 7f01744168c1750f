#include "common/vectors_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/float_repr.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text_decode.h"
#include "common/vectors_format.h"

namespace quarrin::vectors {
namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* json_kind(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBool: return "boolean";
    case json::Kind::kInt:
    case json::Kind::kFloat: return "number";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "array";
    case json::Kind::kObject: return "object";
  }
  return "value";
}

// The reader for text in the form this codec writes (and any spacing of a
// flat object of flat arrays of numbers). It gives up, answering false, at
// the first thing it does not handle; the JSON reader then reads the whole
// text, so every error and every odd value comes out as the host reads it.
class FastReader {
 public:
  FastReader(const std::shared_ptr<const std::string>& text, VectorMap& map)
      : text_(text), begin_(text->data()), p_(begin_), end_(begin_ + text->size()), map_(map) {}

  bool run() {
    skip_ws();
    if (p_ == end_ || *p_ != '{') return false;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return at_end();
    }
    while (true) {
      std::string_view key;
      if (!read_key(key)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      StoredVectorPtr value = read_array();
      if (!value) return false;
      map_.insert_or_assign(std::string(key), std::move(value));
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return at_end();
    }
  }

 private:
  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }

  // A name without escapes or control characters (valid UTF-8 is checked
  // before).
  bool read_key(std::string_view& key) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    key = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  // One number token at p_: sets `value`, `is_int`, `canonical` (the token
  // is what the writer would write for `value`). False when the text there
  // is no number this reader takes.
  bool read_number(double& value, bool& is_int, bool& canonical) {
    const char* start = p_;
    const char* q = p_;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    if (q == end_) return false;
    if (*q == 'I') {
      if (end_ - q < 8 || std::memcmp(q, "Infinity", 8) != 0) return false;
      p_ = q + 8;
      value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      is_int = false;
      canonical = true;
      return true;
    }
    if (*q == 'N' && !negative) {
      if (end_ - q < 3 || std::memcmp(q, "NaN", 3) != 0) return false;
      p_ = q + 3;
      value = std::numeric_limits<double>::quiet_NaN();
      is_int = false;
      canonical = true;
      return true;
    }
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      ++q;
      while (q < end_ && is_digit(*q)) ++q;
    } else {
      return false;
    }
    bool is_float = false;
    if (end_ - q > 1 && *q == '.' && is_digit(q[1])) {
      is_float = true;
      q += 2;
      while (q < end_ && is_digit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      const char* e = q + 1;
      if (e < end_ && (*e == '-' || *e == '+')) ++e;
      if (e == end_ || !is_digit(*e)) return false;  // the host backs off here: let it say so
      while (e < end_ && is_digit(*e)) ++e;
      q = e;
      is_float = true;
    }
    p_ = q;
    is_int = !is_float;
    if (is_int) {
      canonical = false;
      return true;
    }
    const auto r = std::from_chars(start, q, value);
    if (r.ec != std::errc() || r.ptr != q) return false;  // out of range: the reader knows the host's answer
    char repr[kFloatReprMaxChars];
    const char* repr_end = write_float_repr(repr, value);
    const size_t n = static_cast<size_t>(q - start);
    canonical = static_cast<size_t>(repr_end - repr) == n && std::memcmp(repr, start, n) == 0;
    return true;
  }

  // A flat array of numbers at p_, or null.
  StoredVectorPtr read_array() {
    if (p_ == end_ || *p_ != '[') return nullptr;
    const char* open = p_++;
    bool canonical = true;
    bool has_int = false;
    values_.clear();
    const char* before = p_;
    skip_ws();
    canonical = canonical && p_ == before;
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return finish(open, canonical, has_int);
    }
    while (true) {
      double value = 0;
      bool is_int = false;
      bool token_canonical = false;
      if (!read_number(value, is_int, token_canonical)) return nullptr;
      has_int = has_int || is_int;
      canonical = canonical && token_canonical;
      values_.push_back(value);
      const char* after = p_;
      skip_ws();
      if (p_ == end_) return nullptr;
      if (*p_ == ']') {
        canonical = canonical && p_ == after;
        ++p_;
        return finish(open, canonical, has_int);
      }
      if (*p_ != ',') return nullptr;
      ++p_;
      const char* comma_end = p_;
      skip_ws();
      canonical = canonical && after + 1 == comma_end && p_ == comma_end + 1 && comma_end[0] == ' ';
    }
  }

  StoredVectorPtr finish(const char* open, bool canonical, bool has_int) {
    const size_t length = static_cast<size_t>(p_ - open);
    if (has_int) {  // ints stay ints: the JSON reader keeps them exactly
      try {
        return StoredVector::from_value(json::parse(std::string_view(open, length)));
      } catch (const Error&) {
        return nullptr;
      }
    }
    std::optional<SharedText> text;
    if (canonical) text = SharedText{text_, static_cast<size_t>(open - begin_), length};
    return StoredVector::from_parsed(values_, std::move(text));
  }

  const std::shared_ptr<const std::string>& text_;
  const char* const begin_;
  const char* p_;
  const char* const end_;
  VectorMap& map_;
  std::vector<double> values_;
};

ParsedVectors parse_general(std::string_view text, ReadMode mode) {
  json::Value doc = json::parse(text);
  ParsedVectors out;
  if (doc.is_null()) {
    out.was_null = true;
    return out;
  }
  if (!doc.is_object())
    throw TypeError(std::string("a vector file holds a JSON object, not a JSON ") + json_kind(doc));
  json::Object& members = doc.as_object();
  out.map.reserve(members.size());
  for (json::Member& m : members) {
    StoredVectorPtr v = StoredVector::from_value(std::move(m.value));
    if (mode == ReadMode::kCountDamage && !v->is_numeric()) {
      out.damaged.push_back(m.key);
      continue;
    }
    out.map.insert_or_assign(std::move(m.key), std::move(v));
  }
  return out;
}

// The member names' texts, each followed by ": ", in one buffer.
struct Pieces {
  std::string names;
  std::vector<std::string_view> parts;
};

Pieces make_pieces(const VectorMap& map) {
  Pieces out;
  std::vector<size_t> ends;
  ends.reserve(map.size());
  out.names.reserve(map.size() * 70);
  for (const auto& [key, vector] : map) {
    json::write_line_to(out.names, json::Value(std::string_view(key)));
    out.names += format::kKeySeparator;
    ends.push_back(out.names.size());
  }
  out.parts.reserve(map.size() * 3 + 2);
  out.parts.emplace_back("{");
  size_t start = 0;
  size_t i = 0;
  for (const auto& [key, vector] : map) {
    if (i != 0) out.parts.push_back(format::kItemSeparator);
    out.parts.push_back(std::string_view(out.names).substr(start, ends[i] - start));
    out.parts.push_back(vector->text());
    start = ends[i];
    ++i;
  }
  out.parts.emplace_back("}");
  return out;
}

}  // namespace

ParsedVectors parse_vectors(std::shared_ptr<const std::string> text, ReadMode mode) {
  files::check_utf8(*text);
  {
    ParsedVectors out;
    FastReader reader(text, out.map);
    if (reader.run()) return out;
  }
  return parse_general(*text, mode);
}

ParsedVectors parse_vectors(std::string_view text, ReadMode mode) {
  return parse_vectors(std::make_shared<const std::string>(text), mode);
}

std::string serialize_vectors(const VectorMap& map) {
  Pieces pieces = make_pieces(map);
  size_t total = 0;
  for (std::string_view p : pieces.parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string_view p : pieces.parts) out += p;
  return out;
}

void write_vectors_file(std::string_view path, const VectorMap& map) {
  Pieces pieces = make_pieces(map);
  files::write_file_atomic_parts(path, pieces.parts);
}

}  // namespace quarrin::vectors
