// quarrin_mcp.plovis: the rule texts that tell AI coding clients to use the
// engine's tools, and the table of which file of a project receives each text.
// Data only: the texts are the files under rules/, built in byte for byte, and
// writing them into a project is left to whoever reads the table.
#include <pybind11/pybind11.h>

#include <cstddef>

#include "bindings/support/errors_binding.h"
#include "plovis_rules.inc"

namespace py = pybind11;

namespace {

py::str rule_text(const unsigned char* bytes, std::size_t size) {
  return py::str(reinterpret_cast<const char*>(bytes), size);
}

struct ClientRow {
  const char* key;
  const char* path;
  const char* text_attribute;
  const char* mode;  // "create": the text is the whole file; "append": added at its end
  const char* description;
};

// In the order clients are offered: the list of supported clients follows it.
constexpr ClientRow kClients[] = {
    {"cursor", ".cursor/rules/quarrin.mdc", "CURSOR_RULES", "create",
     "Cursor rules (.cursor/rules/quarrin.mdc)"},
    {"claude", "CLAUDE.md", "CLAUDE_RULES", "append", "Claude instructions (CLAUDE.md)"},
    {"gemini", "GEMINI.md", "GEMINI_RULES", "append", "Gemini instructions (GEMINI.md)"},
    {"copilot", ".github/copilot-instructions.md", "COPILOT_RULES", "append",
     "GitHub Copilot instructions (.github/copilot-instructions.md)"},
    {"windsurf", ".windsurfrules", "WINDSURF_RULES", "append", "Windsurf rules (.windsurfrules)"},
};

}  // namespace

QUARRIN_BINDING_MODULE(plovis, m) {
  m.doc() = "Rule texts for AI coding clients and the table of the files that receive them.";

  m.attr("CURSOR_RULES") = rule_text(kCursorRules, sizeof kCursorRules);
  m.attr("CLAUDE_RULES") = rule_text(kClaudeRules, sizeof kClaudeRules);
  m.attr("GEMINI_RULES") = rule_text(kGeminiRules, sizeof kGeminiRules);
  m.attr("WINDSURF_RULES") = rule_text(kWindsurfRules, sizeof kWindsurfRules);
  m.attr("COPILOT_RULES") = rule_text(kCopilotRules, sizeof kCopilotRules);

  // Each row's content is the attribute's own str object, not a copy.
  py::dict clients;
  for (const ClientRow& row : kClients) {
    py::dict record;
    record["path"] = row.path;
    record["content"] = m.attr(row.text_attribute);
    record["mode"] = row.mode;
    record["description"] = row.description;
    clients[row.key] = record;
  }
  m.attr("CLIENT_RULES") = clients;

  // A copy of the keys taken now: it does not follow later changes of the table.
  m.attr("SUPPORTED_CLIENTS") = py::list(clients);
}
