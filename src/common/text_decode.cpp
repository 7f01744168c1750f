#include "common/text_decode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/errors.h"

namespace quarrin::files {
namespace {

enum class Fault { kNone, kInvalidStart, kInvalidContinuation, kUnexpectedEnd };

struct Step {
  size_t length;  // bytes of the valid character, or of the maximal invalid subpart
  Fault fault;
};

// Reads one character at data[i] (i < data.size()). The allowed range of the
// second byte depends on the lead byte (no overlong forms, no surrogates,
// nothing above U+10FFFF); later bytes are plain continuation bytes.
inline Step next_char(std::string_view data, size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  unsigned b0 = s[i];
  if (b0 < 0x80) return {1, Fault::kNone};
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else {
    return {1, Fault::kInvalidStart};  // 80..C1, F5..FF
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= n) return {k, Fault::kUnexpectedEnd};
    unsigned b = s[i + k];
    if (b < lo || b > hi) return {k, Fault::kInvalidContinuation};
    lo = 0x80, hi = 0xBF;
  }
  return {need + 1, Fault::kNone};
}

// Length of the ASCII run starting at data[i], eight bytes at a time.
inline size_t ascii_run(std::string_view data, size_t i) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t j = i;
  while (j + 8 <= data.size()) {
    uint64_t word;
    std::memcpy(&word, data.data() + j, 8);
    if (word & kHighBits) break;
    j += 8;
  }
  while (j < data.size() && static_cast<unsigned char>(data[j]) < 0x80) ++j;
  return j - i;
}

const char* fault_reason(Fault f) {
  switch (f) {
    case Fault::kInvalidStart:
      return "invalid start byte";
    case Fault::kInvalidContinuation:
      return "invalid continuation byte";
    default:
      return "unexpected end of data";
  }
}

}  // namespace

bool is_valid_utf8(std::string_view data) {
  size_t i = 0;
  while (i < data.size()) {
    i += ascii_run(data, i);
    if (i >= data.size()) break;
    Step st = next_char(data, i);
    if (st.fault != Fault::kNone) return false;
    i += st.length;
  }
  return true;
}

std::string decode_utf8_replace(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    size_t run = ascii_run(data, i);
    out.append(data.substr(i, run));
    i += run;
    if (i >= data.size()) break;
    Step st = next_char(data, i);
    if (st.fault == Fault::kNone) {
      out.append(data.substr(i, st.length));
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
    }
    i += st.length;
  }
  return out;
}

void check_utf8(std::string_view data) {
  size_t i = 0;
  while (i < data.size()) {
    i += ascii_run(data, i);
    if (i >= data.size()) return;
    Step st = next_char(data, i);
    if (st.fault != Fault::kNone) {
      char buf[160];
      if (st.length == 1) {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                      static_cast<unsigned char>(data[i]), i, fault_reason(st.fault));
      } else {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", i,
                      i + st.length - 1, fault_reason(st.fault));
      }
      throw UnicodeError(buf);
    }
    i += st.length;
  }
}

std::string translate_newlines(std::string_view text) {
  size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, cr));
  for (size_t i = cr; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quarrin::files
