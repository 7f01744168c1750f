// Bytes to text the way the host's text files read them: UTF-8 decoding with
// errors="replace" or "strict" (utf8.h does the decoding; the names here
// forward to it), and universal newlines. Pure functions over byte strings;
// file_io.h reads files through them.
//
// Thread safety: every function is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quarrin::files {

// utf8::is_valid: no surrogates, overlong forms, values above U+10FFFF or cut sequences.
inline bool is_valid_utf8(std::string_view data) { return utf8::is_valid(data); }

// utf8::decode_replace: data.decode("utf-8", errors="replace"), encoded back to UTF-8.
inline std::string decode_utf8_replace(std::string_view data) { return utf8::decode_replace(data); }

// utf8::check: strict decoding; throws UnicodeError with the host's UnicodeDecodeError text.
inline void check_utf8(std::string_view data) { utf8::check(data); }

// Universal newlines of text-mode reading: "\r\n" and a lone "\r" each become
// "\n" in `text`; nothing else changes.
void translate_newlines_in_place(std::string& text);

// translate_newlines_in_place on a copy of `text`.
inline std::string translate_newlines(std::string_view text) {
  std::string out(text);
  translate_newlines_in_place(out);
  return out;
}

// Text-mode reading in pieces: the bytes of a file fed in pieces of any size
// (a piece may cut a UTF-8 sequence or a CR LF) come out as
// translate_newlines(decode_utf8_replace(all bytes)) gives them.
class TextDecodeStream {
 public:
  // Appends to `out` the text of everything fed so far that is settled.
  void feed(std::string_view bytes, std::string& out);
  // Appends the rest (a sequence cut by the end of the data is one U+FFFD).
  // The stream is spent afterwards.
  void finish(std::string& out);

 private:
  void append_text(std::string_view text, std::string& out);

  std::string pending_;    // a sequence cut by the end of the last piece
  bool after_cr_ = false;  // the text given so far ended with a translated CR
};

}  // namespace quarrin::files
