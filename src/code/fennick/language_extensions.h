// The file extensions of 22 languages, published by the folder view for its
// callers. The view itself never reads it: a cached file's language comes
// from its stored context.
#pragma once

#include <array>
#include <string_view>

namespace quarrin::code {

struct LanguageExtensions {
  std::string_view language;
  std::array<std::string_view, 6> extensions;  // the first ones used; the rest empty
};

// In the order callers see them.
inline constexpr std::array<LanguageExtensions, 22> kLanguageExtensions = {{
      {"python", {".py", ".pyw", ".pyi"}},
      {"javascript", {".js", ".jsx", ".mjs", ".cjs"}},
      {"typescript", {".ts", ".tsx"}},
      {"java", {".java"}},
      {"cpp", {".cpp", ".cc", ".cxx", ".hpp", ".h"}},
      {"c", {".c", ".h"}},
      {"csharp", {".cs"}},
      {"go", {".go"}},
      {"rust", {".rs"}},
      {"ruby", {".rb"}},
      {"php", {".php"}},
      {"swift", {".swift"}},
      {"kotlin", {".kt", ".kts"}},
      {"html", {".html", ".htm"}},
      {"css", {".css", ".less", ".scss", ".sass"}},
      {"sql", {".sql"}},
      {"shell", {".sh", ".bash", ".zsh", ".ps1", ".bat", ".cmd"}},
      {"yaml", {".yml", ".yaml"}},
      {"json", {".json", ".jsonc"}},
      {"toml", {".toml"}},
      {"markdown", {".md", ".mdx"}},
      {"xml", {".xml", ".xsd", ".xsl"}},
}};

}  // namespace quarrin::code
