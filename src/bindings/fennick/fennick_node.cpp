// CodingFileNode and LANGUAGE_EXTENSIONS.
#include <pybind11/pybind11.h>

#include "bindings/fennick/fennick_parts.h"
#include "bindings/support/py_records.h"
#include "code/fennick/language_extensions.h"

namespace quarrin::bind::fennick {

namespace {

// The node is a plain record whose fields hold whatever the caller gives
// (nothing is checked), compared field by field: the host's own dataclass
// is exactly that.
constexpr const char* kNodeSource = R"PY(
@_dataclasses.dataclass
class CodingFileNode:
    """One entry of the code folder view."""

    name: str
    path: str
    type: str
    size: int = 0
    last_modified: str = _dataclasses.field(default_factory=_now)
    content_type: str = "file"
    id: _Optional[str] = None
    language: _Optional[str] = None
    line_count: int = 0
    token_estimate: int = 0

    def to_dict(self):
        """The listing entry: name, path without leading or trailing "/", type."""
        return {"name": self.name, "path": self.path.strip("/"), "type": self.type}


CodingFileNode.__init__.__doc__ = (
    "__init__(self, name: str, path: str, type: str, size: int = 0, last_modified: Optional[str] = None, "
    "content_type: str = 'file', id: Optional[str] = None, language: Optional[str] = None, "
    "line_count: int = 0, token_estimate: int = 0) -> None\n\nOne entry of the code folder view.")
CodingFileNode.to_dict.__doc__ = "to_dict(self) -> dict\n\n" + CodingFileNode.to_dict.__doc__
)PY";

}  // namespace

// Runs the record source and takes the class out of the resulting scope, then builds the extension
// map from the native table, so Python and the core read the same data.
void init_node(py::module_& m) {
  py::dict scope = exec_record_source(m, kNodeSource);
  m.attr("CodingFileNode") = scope["CodingFileNode"];

  py::dict extensions;
  for (const code::LanguageExtensions& entry : code::kLanguageExtensions) {
    py::list items;
    for (std::string_view ext : entry.extensions) {
      // Empty entries are skipped, so a row with two filled entries gives a list of two, however
      // many slots the row has.
      if (!ext.empty()) items.append(to_py_str(ext));
    }
    // Languages are added in table order, which a Python dict keeps when it is iterated.
    extensions[to_py_str(entry.language)] = items;
  }
  // The dict and its lists are copies: a Python caller that edits them changes what other Python
  // code sees, but not kLanguageExtensions.
  m.attr("LANGUAGE_EXTENSIONS") = extensions;
}

}  // namespace quarrin::bind::fennick
