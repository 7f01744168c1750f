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

}  // namespace quarrin::files
