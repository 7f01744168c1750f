#include "common/regex_syntax.h"

#include "common/errors.h"

namespace quarrin::regex::detail {

bool decode_utf8(std::string_view text, std::u32string& out) {
  out.clear();
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || is_surrogate(cp)) return false;
    out += cp;
    i += len;
  }
  return true;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(c, out);
  return out;
}

std::string quoted(const std::u32string& name) {
  std::string out = "'";
  out += to_utf8(name);
  out += '\'';
  return out;
}

bool is_identifier(const std::u32string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0x80 || c == '_' || is_ascii_letter(c)) continue;
    if (i > 0 && is_digit(c)) continue;
    return false;
  }
  return true;
}

void syntax_error(const char* what, const std::string& message, size_t position) {
  throw ValueError(std::string(what) + ": " + message + " at position " + std::to_string(position));
}

std::string Tok::text() const {
  std::string s;
  if (esc) s += '\\';
  if (!none) append_utf8(ch, s);
  return s;
}

Tokenizer::Tokenizer(const std::u32string& s, const char* what) : s_(s), what_(what) { advance(); }

Tok Tokenizer::get() {
  Tok t = next_;
  advance();
  return t;
}

bool Tokenizer::match(char32_t c) {
  if (!next_.is(c)) return false;
  advance();
  return true;
}

void Tokenizer::seek(size_t index) {
  index_ = index;
  advance();
}

void Tokenizer::error(const std::string& message, size_t offset) const {
  syntax_error(what_, message, tell() - offset);
}

std::u32string Tokenizer::getwhile(size_t n, bool (*pred)(char32_t)) {
  std::u32string out;
  while (out.size() < n && next_.plain(pred)) out += get().ch;
  return out;
}

std::u32string Tokenizer::getuntil(char32_t terminator, const std::string& name) {
  std::u32string out;
  while (true) {
    Tok c = get();
    if (c.none) {
      if (out.empty()) error("missing " + name);
      error("missing " + to_utf8(std::u32string(1, terminator)) + ", unterminated name", out.size());
    }
    if (c.is(terminator)) {
      if (out.empty()) error("missing " + name, 1);
      return out;
    }
    if (c.esc) out += U'\\';
    out += c.ch;
  }
}

void Tokenizer::advance() {
  if (index_ >= s_.size()) {
    next_ = Tok{};
    return;
  }
  char32_t c = s_[index_];
  if (c == '\\') {
    if (index_ + 1 >= s_.size()) syntax_error(what_, "bad escape (end of pattern)", s_.size() - 1);
    next_ = Tok{false, true, s_[index_ + 1]};
    index_ += 2;
  } else {
    next_ = Tok{false, false, c};
    index_ += 1;
  }
}

}  // namespace quarrin::regex::detail
