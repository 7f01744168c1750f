// The language label of a file, from the extension of its name.
#pragma once

#include <string_view>

namespace quarrin::code {

// The label detect_language gives ".py" files; the only one that changes how
// a file is chunked (it equals the models module's FileLanguage.PYTHON).
inline constexpr std::string_view kPythonLabel = "python";

// The language label of `file_path`: the extension of the text after the
// last "/" (leading dots skipped, the text from the last remaining "." on,
// lower-cased as str.lower() does), looked up in a fixed table of 23
// extensions; "other" for any other extension and for none. A backslash is
// an ordinary character. REQUIRES: valid UTF-8. Returns a static string.
std::string_view detect_language(std::string_view file_path);

}  // namespace quarrin::code
