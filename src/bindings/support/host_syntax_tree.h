// The reader of the host's Python syntax trees, shared by the modules that
// chunk Python source (skelby, and the code context API's own reads): it
// parses source with the host's own `ast` module, copies the host's tree
// into a code::SyntaxTree, and answers the questions only the host can
// (constant reprs, ast.unparse) for the core's renderer.
//
// This reader, and only it, reads Python syntax-tree objects; everything
// after the copy runs in the core (src/code/skelby/) without Python. All of
// it runs with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "code/skelby/source_renderer.h"
#include "code/skelby/syntax_tree.h"

namespace quarrin::bind {

namespace py = pybind11;

// One parsed module: the host's tree, kept alive, and its core copy. Hidden
// like pybind11's own types, which it holds: it never leaves the module that
// made it.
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
