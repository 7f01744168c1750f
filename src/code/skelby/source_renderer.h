// SourceRenderer: writes nodes of a SyntaxTree back as Python source text,
// exactly as the host's reference unparser (`ast.unparse` of the host's
// Python version) writes them: canonical spacing, only the parentheses that
// precedence needs, the unparser's own quirks included.
//
// Expressions, parameter lists and definition headers are written here.
// Some cases go to the host instead (SourceHost), so results stay the host's
// own: constants' reprs, f-strings (whose quoting rules need the host's
// character data, and changed between versions), type parameters of a
// definition (rare, and written differently by each version), any node nested deeper than kHostRenderHeight, where the
// host's recursive unparser may fail for lack of stack, and a definition
// holding a large int constant, whose repr the host may refuse. A failure
// there is reported as one.
//
// Thread safety: one renderer per thread; it caches host answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "code/skelby/syntax_tree.h"

namespace quarrin::code {

// What only the host can answer about a node of the tree it parsed.
class SourceHost {
 public:
  virtual ~SourceHost();
  // The unparser's text of Constant node `id`, without a "u" prefix:
  // repr() of its value, floats and complex numbers with "inf" written as
  // "1e309" and "nan" as "(1e309-1e309)"; nullopt when repr() raises an
  // Exception (an int beyond the host's limit on digits).
  virtual std::optional<std::string> constant_text(NodeId id) = 0;
  // ast.unparse of node `id`; nullopt when it raises an Exception.
  virtual std::optional<std::string> unparse(NodeId id) = 0;
};

class SourceRenderer {
 public:
  // Nodes taller than this are rendered by the host.
  static constexpr uint32_t kHostRenderHeight = 64;

  // `tree` and `host` must outlive the renderer.
  SourceRenderer(const SyntaxTree& tree, SourceHost& host);
  SourceRenderer(const SourceRenderer&) = delete;
  SourceRenderer& operator=(const SourceRenderer&) = delete;

  // ast.unparse(node) of an expression (or a parameter list); nullopt when
  // the host's unparser fails on it.
  std::optional<std::string> render(NodeId id);

  // The first line of ast.unparse(definition) for a FunctionDef or
  // AsyncFunctionDef: its first decorator line, or else its header. Does not
  // write the body, but fails (nullopt) exactly when rendering the whole
  // definition would.
  std::optional<std::string> definition_first_line(NodeId def);

 private:
  bool emit(NodeId id, int precedence, std::string& out);
  bool emit_arguments(NodeId id, std::string& out);
  bool emit_items(std::span<const NodeId> items, std::string& out);
  bool emit_joined(std::span<const NodeId> items, int precedence, std::string& out);
  bool emit_comprehensions(NodeId id, uint8_t slot, std::string& out);
  const std::optional<std::string>& host_render(NodeId id);
  bool fstrings_render(NodeId id);

  const SyntaxTree& tree_;
  SourceHost& host_;
  std::unordered_map<NodeId, std::optional<std::string>> host_cache_;
};

}  // namespace quarrin::code
