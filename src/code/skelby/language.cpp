/*
 * Maps a path to a language label by the lower-cased extension of its last component, with "other"
 * for anything not in the table.
 */
#include "code/skelby/language.h"

#include <array>
#include <string>
#include <utility>

#include "common/pystr.h"

namespace quarrin::code {
namespace {

// Narrower than file_extensions() in the retrieval code: ".jsx" and ".txt" are listed there but
// get "other" here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kLabels{{
    {".py", "python"},     {".js", "javascript"}, {".ts", "typescript"}, {".java", "java"},
    {".cpp", "cpp"},       {".c", "c"},           {".cs", "csharp"},     {".go", "go"},
    {".rs", "rust"},       {".rb", "ruby"},       {".php", "php"},       {".swift", "swift"},
    {".kt", "kotlin"},     {".html", "html"},     {".css", "css"},       {".sql", "sql"},
    {".sh", "shell"},      {".yaml", "yaml"},     {".yml", "yaml"},      {".json", "json"},
    {".toml", "toml"},     {".md", "markdown"},   {".xml", "xml"},
}};

constexpr std::string_view kOther = "other";

}  // namespace

std::string_view detect_language(std::string_view file_path) {
  std::string_view name = file_path.substr(file_path.rfind('/') + 1);  // npos + 1 == 0
  // Leading dots do not start an extension. For ".py" stem is 1 and dot is 0, so the answer is
  // "other", while "a.b.PY" yields ".py" and "python".
  size_t stem = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (stem == std::string_view::npos || dot == std::string_view::npos || dot < stem) return kOther;
  // Lower-casing may map a non-ASCII character into ASCII (KELVIN SIGN
  // becomes "k"), so it runs on the whole extension.
  std::string extension = pystr::lower(name.substr(dot));
  for (const auto& [ext, label] : kLabels) {
    if (ext == extension) return label;
  }
  return kOther;
}

}  // namespace quarrin::code
