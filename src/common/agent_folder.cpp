#include "common/agent_folder.h"

#include "common/errors.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quarrin {

std::string agent_folder_name(std::string_view agent_id) {
  if (agent_id.empty()) throw ValueError("agent_id cannot be empty");
  std::string out;
  out.reserve(agent_id.size());
  size_t i = 0;
  while (i < agent_id.size()) {
    const size_t start = i;
    const char32_t cp = utf8::decode(agent_id, i);
    // \w is exactly letters, numeric types and "_"; a malformed byte decodes
    // as U+FFFD, which is neither, so it is replaced too.
    const bool malformed = cp == utf8::kReplacementChar && i == start + 1;
    if (!malformed && (cp == '-' || unicode::is_word(cp))) {
      out.append(agent_id.substr(start, i - start));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace quarrin
