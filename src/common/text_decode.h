// Bytes to text the way the host's text files read them: UTF-8 decoding with
// errors="replace" or "strict", and universal newlines. Pure functions over
// byte strings; file_io.h reads files through them.
//
// Thread safety: every function is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarrin::files {

// True when `data` is well-formed UTF-8: no surrogates (ED A0..BF), no
// overlong forms, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view data);

// data.decode("utf-8", errors="replace"), encoded back to UTF-8: each invalid
// byte, and each maximal prefix of a valid sequence that is cut short (by an
// unexpected byte or by the end of data), becomes one U+FFFD. This is the
// host's decoder exactly.
std::string decode_utf8_replace(std::string_view data);

// data.decode("utf-8") in strict mode: returns normally when `data` is valid,
// else throws UnicodeError with the host's UnicodeDecodeError text for the
// first bad spot, e.g. "'utf-8' codec can't decode byte 0xff in position 3:
// invalid start byte" or "'utf-8' codec can't decode bytes in position 5-6:
// unexpected end of data".
void check_utf8(std::string_view data);

// Universal newlines of text-mode reading: "\r\n" and a lone "\r" each become
// "\n"; nothing else changes.
std::string translate_newlines(std::string_view text);

}  // namespace quarrin::files
