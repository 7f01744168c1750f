#include "code/tamsel/tamsel_reports.h"

#include <optional>
#include <string>

#include "common/errors.h"
#include "common/file_io.h"

namespace quarrin::code {

int64_t estimate_file_tokens(std::string_view file_path) {
  std::optional<files::FileIdentity> found;
  try {
    // Through the file layer, so a name the host listed with an undecodable
    // byte reaches the file it names.
    found = files::identity(file_path);
  } catch (const Error&) {
    return 0;  // a NUL, a surrogate no byte stands for, or a failing stat
  }
  if (!found || found->size < 0) return 0;
  // size * 0.25 truncated toward zero, exactly: size / 4 for a size that is
  // not negative.
  return found->size / 4;
}

}  // namespace quarrin::code
