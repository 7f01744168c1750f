// quarrin_mcp.nimbrel_coding.ribwork: the skeleton module (code-flow outline
// of a file's chunks, and a sorted symbol index).
#include <pybind11/pybind11.h>

#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"
#include "code/ribwork/ribwork.h"

namespace py = pybind11;
using quarrin::code::ribwork::BSTIndex;
using quarrin::code::ribwork::ContextTreeBuilder;
namespace bind = quarrin::bind;

QUARRIN_BINDING_MODULE(ribwork, m) {
  m.doc() = "Skeletons of source files built from their chunks.";
  bind::bound_class<ContextTreeBuilder>(m, "ContextTreeBuilder", "Builds a file's code-flow skeleton from its chunks.")
      .def(py::init<>(), "A builder of one file's code-flow outline from its chunk maps.")
      .def("build",
           [](const ContextTreeBuilder& builder, py::object chunks, py::object file_path) {
             // Checks chunks before file_path, so when both are wrong the error names chunks. The
             // whole list is converted before build runs, and build therefore works on core values
             // and not on host objects.
             quarrin::json::Value items = bind::from_python(bind::arg_list(chunks, "chunks"), true);
             std::string path = bind::arg_str(file_path, "file_path");
             return bind::to_python(builder.build(items, path));
           },
           "The outline of a file from its chunk maps: classes, functions, imports and a symbol index.",
           py::arg("chunks"), py::arg("file_path"));
  m.def("retrieve_path",
        [](py::object skeleton, py::object symbol) {
          quarrin::json::Value tree = bind::from_python(bind::arg_dict(skeleton, "skeleton"), true);
          std::string name = bind::arg_str(symbol, "symbol");
          py::list out;
          // Each part goes through to_py_str, which replaces malformed bytes, so an odd symbol
          // name can't make the look-up raise a decoding error. The list is filled in the order
          // the core returns the parts.
          for (const std::string& part : quarrin::code::ribwork::retrieve_path(tree, name)) {
            out.append(bind::to_py_str(part));
          }
          return out;
        },
        py::arg("skeleton"), py::arg("symbol"),
        "The names from the outline's top down to a symbol; empty when the skeleton lacks it.");
  bind::bound_class<BSTIndex>(m, "BSTIndex", "A sorted index from text keys to lists of values.")
      .def(py::init<>(), "An ordered map from text keys to lists of values, with exact and prefix look-ups.")
      .def("insert",
           [](BSTIndex& index, py::object key, py::object value) {
             // Both arguments are converted before insert is entered, so a key that is not a str,
             // or a value whose conversion raises, leaves the index as it was. C++ doesn't fix
             // which of the two is converted first, so don't rely on which error is seen when both
             // are bad.
             index.insert(bind::arg_str(key, "key"), bind::from_python(value, true));
           },
           "Add a value under a key.",
           py::arg("key"), py::arg("value"))
      .def("search",
           [](const BSTIndex& index, py::object key) {
             // The list is made anew for each call; appending to it or clearing it doesn't reach
             // the index.
             py::list out;
             for (const auto& value : index.search(bind::arg_str(key, "key"))) out.append(bind::to_python(value));
             return out;
           },
           "The values under a key in insertion order (an empty list when none).",
           py::arg("key"))
      .def("prefix_search",
           [](const BSTIndex& index, py::object prefix) {
             // Goes over the keys alone. To get the values too, the caller passes each key on to
             // search.
             py::list out;
             for (const auto& key : index.prefix_search(bind::arg_str(prefix, "prefix"))) {
               out.append(bind::to_py_str(key));
             }
             return out;
           },
           "The keys starting with prefix, in sorted order.",
           py::arg("prefix"))
      .def("remove", [](BSTIndex& index, py::object key) { return index.remove(bind::arg_str(key, "key")); },
           "Remove a key and its values; True when it was there.",
           py::arg("key"))
      .def("keys",
           [](const BSTIndex& index) {
             // A snapshot: keys inserted or removed later don't show in a list already returned.
             py::list out;
             for (const auto& key : index.keys()) out.append(bind::to_py_str(key));
             return out;
           }, "The keys in sorted order.")
      .def("__contains__",
           [](const BSTIndex& index, py::object key) {
             // The type test comes first so that a key of another type is simply absent: 5 in
             // index gives False, while search and remove raise TypeError for it. It must stay on
             // the left of the &&, since arg_str throws for anything but a str.
             return PyUnicode_Check(key.ptr()) && index.contains(bind::arg_str(key, "key"));
           })
      .def("__len__", &BSTIndex::size);
}
