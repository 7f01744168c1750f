#include "code/tamsel/tamsel_reports.h"

#include <sys/stat.h>

#include <string>

namespace quarrin::code {

int64_t estimate_file_tokens(std::string_view file_path) {
  const std::string path(file_path);
  if (path.find('\0') != std::string::npos) return 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  // size * 0.25 truncated toward zero, exactly: size / 4 for a size that is
  // not negative.
  return static_cast<int64_t>(st.st_size) / 4;
}

}  // namespace quarrin::code
