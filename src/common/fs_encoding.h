// The host's file-system encoding: how a path the engine holds as the host's
// str becomes the bytes the OS knows it by, and back. The host encodes a path
// with its file-system codec (sys.getfilesystemencoding()) and the
// "surrogateescape" error handler (os.fsencode), and decodes the names the OS
// gives back the same way (os.fsdecode). Under a UTF-8 locale that codec is
// UTF-8 and a conversion is a check; under a locale such as de_DE.ISO-8859-1
// or ja_JP.EUC-JP it is the locale's codec, and a path written as UTF-8
// would name a file the host never sees.
//
// The codec is the host's own, learnt once when the first module is imported
// (see bindings/support/host_probe.cpp): a table of what every byte sequence
// decodes to and every character encodes to, read from the host's codec
// itself, so a conversion needs neither the GIL nor the C library's locale
// (which the host may change at any time with setlocale()). A codec whose
// sequences are too long to tabulate (GB18030, EUC-KR's eight-byte Hangul
// sequences), or that writes some pairs of characters as one sequence
// (BIG5-HKSCS, the JIS X 0213 codecs), is asked through the host instead
// (see Hooks).
//
// Thread safety: install() happens once, at the first import, before any
// other thread can reach the engine; every other function is safe from any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quarrin::fs_encoding {

// Where an encoding error's span ends, as the host's codecs report it when
// "surrogateescape" cannot help: the host's latin-1 and ascii encoders write
// the escapable surrogates at the start of a run of unencodable characters
// and report the rest of the run; its charmap encoders report the whole run;
// its multibyte (CJK) encoders report one character.
enum class ErrorSpan { kEscapeThenRun, kRun, kChar };

// A codec read from the host. ASCII bytes and characters are themselves.
struct Tables {
  std::string codec;   // the name the host's UnicodeEncodeError gives ("latin-1")
  std::string reason;  // its reason ("ordinal not in range(256)")
  ErrorSpan span = ErrorSpan::kRun;
  // Every character from U+0080 up that the codec encodes, and its bytes.
  std::unordered_map<char32_t, std::string> encode;
  // Every byte sequence with a non-ASCII first byte that decodes whole, and
  // its text in the engine's form.
  std::unordered_map<std::string, std::string> decode;
  // The sequences the decoder wants more bytes after.
  std::unordered_set<std::string> incomplete;
};

// A codec asked through the host: each function takes what encode() and
// decode() take and gives what they give, and throws what they throw.
struct Hooks {
  std::string (*encode)(std::string_view text);
  std::string (*decode)(std::string_view bytes);
  // Whether ASCII is itself both ways, so an ASCII path needs no call.
  bool ascii_compatible = false;
};

// Makes the host's codec the engine's. Without a call, the codec is UTF-8.
void install(Tables tables);
void install(Hooks hooks);

// Whether the host's file-system codec is UTF-8 (with surrogateescape).
bool is_utf8() noexcept;

// os.fsencode(text): the bytes for the engine's form of a str. A lone
// surrogate U+DC80..U+DCFF is the byte it escapes. Throws the host's
// UnicodeEncodeError for a character the codec cannot hold.
std::string encode(std::string_view text);

// os.fsdecode(bytes): the engine's form of the str the host gives for a name
// the OS returned. Never throws for the codec: a byte that does not decode
// becomes its surrogate.
std::string decode(std::string_view bytes);

}  // namespace quarrin::fs_encoding
