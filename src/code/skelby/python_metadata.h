// PythonMetadata: the facts one Python file's chunks carry, read from the
// file's SyntaxTree and its lines: source segments, signatures, parameters,
// return types, calls and the module's external imports.
//
// One object serves one chunking of one file and caches what it renders, so
// a call found below several chunks (a class, its method, the method's
// blocks) is rendered once.
//
// Thread safety: none; one object per chunking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/skelby/code_chunk.h"
#include "code/skelby/source_renderer.h"
#include "code/skelby/syntax_tree.h"

namespace quarrin::code {

class PythonMetadata {
 public:
  // `content` is the text the tree was parsed from; `tree`, `content` and
  // `host` must outlive this object. REQUIRES: valid UTF-8.
  PythonMetadata(const SyntaxTree& tree, std::string_view content, SourceHost& host);
  PythonMetadata(const PythonMetadata&) = delete;
  PythonMetadata& operator=(const PythonMetadata&) = delete;

  // The file's lines start_line..end_line (1-based, inclusive; nullopt for
  // "to the end"), joined by "\n". Lines are split as str.splitlines()
  // splits, which also breaks at form feeds and other separators the parser
  // does not count, so a segment can sit lines above the parser's numbers.
  // REQUIRES: start_line >= 1.
  std::string get_segment(int64_t start_line, std::optional<int64_t> end_line) const;

  // For a FunctionDef or AsyncFunctionDef: the first line of its rendering
  // (its first decorator line, else its header) without trailing colons, or
  // its name when rendering fails. "" for any other node.
  std::string get_signature(NodeId def);

  // The definition's positional-or-keyword parameters (args.args), each with
  // its annotation's rendering when it has one that renders. Empty for any
  // node that is not a function definition.
  std::vector<ParameterRecord> get_parameters(NodeId def);

  // The rendering of the return annotation; "" when there is none, when it
  // fails to render, and for any node that is not a function definition.
  std::string get_return_type(NodeId def);

  // Appends the calls of the subtree of `node` (itself included), in
  // breadth-first order, as indices into calls(); a call whose target or
  // arguments fail to render is left out.
  void get_calls(NodeId node, std::vector<uint32_t>& out);

  // Top-level names of every absolute import of the module (imports at any
  // depth, "from" imports with level 0 and a module), distinct, sorted by
  // code point.
  std::vector<std::string> get_external_imports() const;

  // Every call record get_calls has handed out an index to.
  const std::vector<CallRecord>& calls() const { return calls_; }
  std::vector<CallRecord> take_calls() { return std::move(calls_); }

 private:
  static constexpr int32_t kUnknown = -2;
  static constexpr int32_t kFailed = -1;

  int32_t call_record(NodeId call);

  const SyntaxTree& tree_;
  std::vector<std::string_view> lines_;
  SourceRenderer renderer_;
  std::vector<CallRecord> calls_;
  std::vector<int32_t> call_index_;  // per node: kUnknown, kFailed or an index into calls_
  std::vector<NodeId> queue_;         // reused by the breadth-first walk
};

}  // namespace quarrin::code
