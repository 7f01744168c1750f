// The parts of the quarrin_mcp.nimbrel_coding.skelby module: conversion of
// the core's chunk records into the host's CodeChunk objects (the code
// package's models module, skelby_records.cpp), and the reader of the host's
// syntax trees (skelby_tree_reader.cpp).
//
// The Python-facing side of Python chunking, kept apart from the core: it
// parses source with the host's own `ast` module, copies the host's tree
// into a code::SyntaxTree, and answers the questions only the host can
// (constant reprs, ast.unparse) for the core's renderer.
//
// skelby_tree_reader.cpp, and only it, reads Python syntax-tree objects;
// everything after the copy runs in the core (src/code/skelby/) without
// Python. All of it runs with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "code/skelby/code_chunk.h"
#include "code/skelby/python_chunker.h"
#include "code/skelby/source_renderer.h"
#include "code/skelby/syntax_tree.h"

namespace quarrin::bind {

namespace py = pybind11;

// Raises TypeError naming the argument unless `value` is a str.
void require_str(py::handle value, const char* name);

// Source text as UTF-8. Text with a lone surrogate cannot be hashed and
// raises the host's UnicodeEncodeError, as encoding it would.
std::string content_arg(py::handle value, const char* name);

// CodeChunk(**fixed keys, **metadata): the eight keys of `chunk` by keyword,
// then every entry of `metadata` (may be null) under its own name.
py::object code_chunk(const code::ChunkRecord& chunk, PyObject* metadata);

// The CodeChunk objects of a Python file's chunks, with their metadata keys.
// One external-import list object is shared by every chunk; parameter and
// call records are new maps for every chunk.
py::list code_chunks(const code::PythonChunks& chunks);

// ---- skelby_tree_reader.cpp ----
// One parsed module: the host's tree, kept alive, and its core copy. Hidden
// like pybind11's own types, which it holds: it never leaves this module.
class [[gnu::visibility("hidden")]] HostSyntaxTree final : public code::SourceHost {
 public:
  // Copies `module`, an ast.Module the host parsed. Errors reading an
  // attribute propagate as Python errors.
  explicit HostSyntaxTree(py::object module);
  HostSyntaxTree(const HostSyntaxTree&) = delete;
  HostSyntaxTree& operator=(const HostSyntaxTree&) = delete;

  const code::SyntaxTree& tree() const { return tree_; }

  std::optional<std::string> constant_text(code::NodeId id) override;
  std::optional<std::string> unparse(code::NodeId id) override;

 private:
  void read();

  py::object module_;               // owns every node below
  std::vector<PyObject*> objects_;  // borrowed: the host node of each id
  code::SyntaxTree tree_;
};

// ast.parse(source) of the host, with `source` passed as the str it is.
// nullopt on a SyntaxError (IndentationError and TabError included) or the
// ValueError older interpreters raise for a NUL byte; any other error
// propagates.
std::optional<py::object> parse_python(py::handle source);

}  // namespace quarrin::bind
