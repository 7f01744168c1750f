#include "common/text_decode.h"

namespace quarrin::files {

void translate_newlines_in_place(std::string& text) {
  const size_t cr = text.find('\r');
  if (cr == std::string::npos) return;
  size_t w = cr;
  for (size_t r = cr; r < text.size(); ++r) {
    const char c = text[r];
    if (c == '\r') {
      text[w++] = '\n';
      if (r + 1 < text.size() && text[r + 1] == '\n') ++r;
    } else {
      text[w++] = c;
    }
  }
  text.resize(w);
}

namespace {

// Where a UTF-8 sequence that is valid so far but cut by the end of `s`
// starts; s.size() when `s` does not end inside one. A lead byte allows a
// second byte in the range the host's decoder checks (no overlong forms, no
// surrogates, nothing above U+10FFFF).
size_t cut_sequence_start(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const size_t j = n - back;
    const unsigned char c = p[j];
    if (utf8::is_continuation(c)) continue;
    unsigned char lo = 0x80, hi = 0xBF;
    size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len <= back) return n;  // not a lead byte, or its sequence is complete
    if (back >= 2 && (p[j + 1] < lo || p[j + 1] > hi)) return n;
    return j;
  }
  return n;
}

}  // namespace

void TextDecodeStream::append_text(std::string_view text, std::string& out) {
  if (after_cr_ && !text.empty() && text.front() == '\n') {
    text.remove_prefix(1);
    after_cr_ = false;
  }
  if (text.empty()) return;
  after_cr_ = text.back() == '\r';
  const size_t start = out.size();
  out.append(text);
  if (text.find('\r') == std::string_view::npos) return;
  std::string tail = out.substr(start);
  translate_newlines_in_place(tail);
  out.resize(start);
  out += tail;
}

void TextDecodeStream::feed(std::string_view bytes, std::string& out) {
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    joined.append(bytes);
    pending_.clear();
    bytes = joined;
  }
  const size_t cut = cut_sequence_start(bytes);
  std::string_view settled = bytes.substr(0, cut);
  if (utf8::is_valid(settled)) {
    append_text(settled, out);
  } else {
    append_text(utf8::decode_replace(settled), out);
  }
  pending_.assign(bytes.substr(cut));
}

void TextDecodeStream::finish(std::string& out) {
  if (!pending_.empty()) {
    pending_.clear();
    append_text("\xEF\xBF\xBD", out);  // U+FFFD
  }
}

}  // namespace quarrin::files
