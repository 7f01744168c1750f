/*
 * Splits virtual paths and file names by plain text search; the segments and id parts are views of
 * the caller's text, while the folder word is an owned lower-cased copy.
 */
#include "memory/plenth/virtual_path.h"

#include "common/pystr.h"

namespace quarrin::plenth {

VirtualPath parse_virtual_path(std::string_view path) {
  VirtualPath out;
  std::string_view stripped = pystr::strip(path, "/");
  size_t start = 0;
  while (true) {
    size_t slash = stripped.find('/', start);
    if (slash == std::string_view::npos) {
      out.segments.push_back(stripped.substr(start));
      break;
    }
    out.segments.push_back(stripped.substr(start, slash - start));
    start = slash + 1;
  }
  out.folder_word = pystr::lower(out.segments.front());
  return out;
}

// The underscore is sought before the dot, so "a.b_c" gives "c".
std::string_view id_part(std::string_view file_name) {
  size_t underscore = file_name.rfind('_');
  std::string_view tail = underscore == std::string_view::npos ? file_name : file_name.substr(underscore + 1);
  return tail.substr(0, tail.find('.'));
}

bool writes_memory(std::string_view path) {
  VirtualPath parts = parse_virtual_path(path);
  // The folder word is already lower-cased, so "/CONTEXT/x" passes too.
  return parts.size() >= 2 && parts.folder_word == "context";
}

}  // namespace quarrin::plenth
