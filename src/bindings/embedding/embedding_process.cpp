// The process-wide client: get_embedding_client and the functions on it.
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/embedding/embedding_parts.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::bind::embed {

namespace {

std::shared_ptr<RemoteEmbeddingClient> arg_opt_client(py::handle value) {
  if (value.is_none()) return nullptr;
  if (!py::isinstance<RemoteEmbeddingClient>(value)) throw_type_error("client", "RemoteEmbeddingClient or None", value);
  return value.cast<ClientHolder>();
}

}  // namespace

void init_process_client(py::module_& m) {
  m.def("get_embedding_client", [](py::object cache_path) {
    std::optional<std::string> path = arg_opt_str(cache_path, "cache_path");
    return without_gil([&] { return quarrin::embedding::get_embedding_client(path); });
  }, py::arg("cache_path") = py::none());
  m.def("reset_embedding_client", [] { without_gil([] { quarrin::embedding::reset_embedding_client(); }); });
  m.def("get_embedding", [](py::object text, py::object client) {
    std::string t = arg_str(text, "text");
    ClientHolder c = arg_opt_client(client);
    VectorPtr v = without_gil([&] { return quarrin::embedding::get_embedding(t, c); });
    return to_py(v);
  }, py::arg("text"), py::arg("client") = py::none());
  m.def("get_embeddings", [](py::object texts, py::object client) {
    std::vector<std::string> items = arg_str_list(texts, "texts");
    ClientHolder c = arg_opt_client(client);
    std::vector<VectorPtr> out = without_gil([&] { return quarrin::embedding::get_embeddings(items, c); });
    return to_py(out);
  }, py::arg("texts"), py::arg("client") = py::none());
  // The slot as a module attribute that always shows its current content.
  m.def("__getattr__", [](py::object name) -> py::object {
    if (arg_str(name, "name") == "_embedding_client_singleton") {
      ClientHolder c = quarrin::embedding::current_embedding_client();
      return c ? py::cast(c) : py::none();
    }
    throw py::attribute_error("module 'quarrin_mcp.nimbrel.embedding' has no attribute '" +
                              arg_str(name, "name") + "'");
  }, py::arg("name"));
}

}  // namespace quarrin::bind::embed
