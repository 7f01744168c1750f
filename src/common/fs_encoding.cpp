#include "common/fs_encoding.h"

#include <atomic>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/utf8.h"

namespace quarrin::fs_encoding {
namespace {

// What install() made the engine's codec; never freed, as a path may be
// converted on any thread until the process ends.
struct Codec {
  bool hooked = false;
  Tables tables;
  Hooks hooks{};
};

std::atomic<const Codec*> g_codec{nullptr};

bool is_escaped_byte(char32_t cp) noexcept { return cp >= 0xDC80 && cp <= 0xDCFF; }

// "'latin-1' codec can't encode character '\xe9' in position 3: ..." as the
// host's UnicodeEncodeError words it for [start, end) of `text`.
[[noreturn]] void throw_unencodable(const Tables& t, std::string_view text, size_t start, size_t end,
                                    char32_t first) {
  std::string message = "'" + t.codec + "' codec can't encode ";
  if (end - start == 1) {
    static constexpr char kHex[] = "0123456789abcdef";
    int digits;
    if (first <= 0xFF) {
      message += "character '\\x";
      digits = 2;
    } else if (first <= 0xFFFF) {
      message += "character '\\u";
      digits = 4;
    } else {
      message += "character '\\U";
      digits = 8;
    }
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) message += kHex[(first >> shift) & 0xF];
    message += "' in position " + std::to_string(start);
  } else {
    message += "characters in position " + std::to_string(start) + "-" + std::to_string(end - 1);
  }
  message += ": " + t.reason;
  throw UnicodeEncodeError(std::string(text), start, end, t.reason, message, t.codec);
}

std::string encode_with(const Tables& t, std::string_view text) {
  // Code points first: an error reports positions in them, and a run is
  // looked at ahead of where the bytes are written.
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (size_t i = 0; i < text.size();) cps.push_back(utf8::decode(text, i));
  auto encodable = [&](char32_t cp) { return cp < 0x80 || t.encode.contains(cp); };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size();) {
    const char32_t cp = cps[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      ++i;
      continue;
    }
    if (auto it = t.encode.find(cp); it != t.encode.end()) {
      out += it->second;
      ++i;
      continue;
    }
    if (t.span == ErrorSpan::kChar) {
      if (!is_escaped_byte(cp)) throw_unencodable(t, text, i, i + 1, cp);
      out.push_back(static_cast<char>(cp - 0xDC00));
      ++i;
      continue;
    }
    size_t run_end = i;
    while (run_end < cps.size() && !encodable(cps[run_end])) ++run_end;
    size_t k = i;
    if (t.span == ErrorSpan::kEscapeThenRun) {
      for (; k < run_end && is_escaped_byte(cps[k]); ++k) out.push_back(static_cast<char>(cps[k] - 0xDC00));
      if (k < run_end) throw_unencodable(t, text, k, run_end, cps[k]);
    } else {
      for (; k < run_end; ++k) {
        if (!is_escaped_byte(cps[k])) throw_unencodable(t, text, i, run_end, cps[i]);
      }
      for (k = i; k < run_end; ++k) out.push_back(static_cast<char>(cps[k] - 0xDC00));
    }
    i = run_end;
  }
  return out;
}

void append_escaped(std::string& out, unsigned char b) { utf8::append(out, 0xDC00 + b); }

std::string decode_with(const Tables& t, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n + n / 2);
  std::string key;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      continue;
    }
    key.assign(1, static_cast<char>(p[i]));
    while (true) {
      if (auto it = t.decode.find(key); it != t.decode.end()) {
        out += it->second;
        i += key.size();
        break;
      }
      if (!t.incomplete.contains(key)) {
        // The host's decoders give up on the first byte and start again
        // at the next one.
        append_escaped(out, p[i++]);
        break;
      }
      if (i + key.size() == n) {
        // Cut short by the end of the name: surrogateescape takes up to
        // four bytes that are not ASCII and the decoder goes on after them.
        const size_t stop = i + 4 < n ? i + 4 : n;
        do {
          append_escaped(out, p[i++]);
        } while (i < stop && p[i] >= 0x80);
        break;
      }
      key.push_back(static_cast<char>(p[i + key.size()]));
    }
  }
  return out;
}

}  // namespace

void install(Tables tables) {
  auto* codec = new Codec;
  codec->tables = std::move(tables);
  g_codec.store(codec, std::memory_order_release);
}

void install(Hooks hooks) {
  auto* codec = new Codec;
  codec->hooked = true;
  codec->hooks = hooks;
  g_codec.store(codec, std::memory_order_release);
}

bool is_utf8() noexcept { return g_codec.load(std::memory_order_acquire) == nullptr; }

std::string encode(std::string_view text) {
  const Codec* codec = g_codec.load(std::memory_order_acquire);
  if (codec == nullptr) return utf8::encode_surrogateescape(text);
  if (!codec->hooked) return utf8::is_ascii(text) ? std::string(text) : encode_with(codec->tables, text);
  return codec->hooks.ascii_compatible && utf8::is_ascii(text) ? std::string(text) : codec->hooks.encode(text);
}

std::string decode(std::string_view bytes) {
  const Codec* codec = g_codec.load(std::memory_order_acquire);
  if (codec == nullptr) return utf8::decode_surrogateescape(bytes);
  if (!codec->hooked) return utf8::is_ascii(bytes) ? std::string(bytes) : decode_with(codec->tables, bytes);
  return codec->hooks.ascii_compatible && utf8::is_ascii(bytes) ? std::string(bytes) : codec->hooks.decode(bytes);
}

}  // namespace quarrin::fs_encoding
