// The thin operations: the store's reports, listing and removal are the
// store's own members, called directly; what is left is the token estimate
// of a file on disk.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarrin::code {

// The size the file system reports for `file_path` (links followed; a
// folder's own size included), times 0.25 truncated: one stat, 0 when it
// fails for any reason.
int64_t estimate_file_tokens(std::string_view file_path);

}  // namespace quarrin::code
