/*
 * Renders a Value as Python repr text by appending to one caller-supplied string, so nested values
 * build no temporaries. append_repr switches on the kind and calls itself for array items and
 * object members, one stack level per level of nesting. Object keys and string values share the
 * same quoting routine, which walks the text by code point. str() bypasses all of this for a
 * top-level string.
 */
#include "common/json_repr.h"

#include <charconv>

#include "common/float_repr.h"
#include "common/unicode.h"

namespace quarrin::json {
namespace {

// Emits exactly `digits` lowercase digits, highest first, keeping leading zeros: cp 0x7 with 2
// digits gives "07".
void append_hex(std::string& out, char32_t cp, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

void append_int(std::string& out, const Value& value) {
  // Ints past 64 bits exist only as digits, so they must be handled before the fixed-width
  // conversions below.
  if (value.is_big_int()) {
    out += value.big_int_text();
    return;
  }
  // The longest 64-bit decimal is 20 characters, sign included, so to_chars cannot run out of
  // room; it writes no terminator, hence the append by range.
  char buf[24];
  auto end = value.is_big_unsigned() ? std::to_chars(buf, buf + sizeof buf, value.as_uint()).ptr
                                     : std::to_chars(buf, buf + sizeof buf, value.as_int()).ptr;
  out.append(buf, end);
}

}  // namespace

void append_str_repr(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Text holding both kinds of quote stays in single quotes, and only its single quotes are
  // escaped below.
  const char quote = has_single && !has_double ? '"' : '\'';
  out.push_back(quote);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    // decode() moves `i` past the code point, which is what advances the loop and lets `start`
    // mark its first byte.
    const char32_t cp = unicode::decode(text, i);
    if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp < 0x7F || unicode::is_printable(cp)) {
      // Copies the original bytes, so é stays as it is. This test must precede the width branches,
      // which would otherwise escape every non-ASCII character.
      out.append(text.substr(start, i - start));
    } else if (cp <= 0xFF) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else {
      out += "\\U";
      append_hex(out, cp, 8);
    }
  }
  out.push_back(quote);
}

void append_repr(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "None";
      return;
    case Kind::kBool:
      out += value.as_bool() ? "True" : "False";
      return;
    case Kind::kInt:
      append_int(out, value);
      return;
    case Kind::kFloat:
      append_float_repr(out, value.as_float());  // repr's own words for the non-finite values
      return;
    case Kind::kString:
      append_str_repr(out, value.as_string());
      return;
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item);
      }
      out.push_back(']');
      return;
    }
    case Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_str_repr(out, key);
        out += ": ";
        append_repr(out, item);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string repr(const Value& value) {
  std::string out;
  append_repr(out, value);
  return out;
}

std::string str(const Value& value) { return value.is_string() ? value.as_string() : repr(value); }

}  // namespace quarrin::json
