// LocalDravik's documents.
#include <string>

#include "bindings/dravik/dravik_parts.h"

namespace quarrin::bind::dravik {

// Exposes adding, finding, listing, deleting and counting an agent's documents. Adding gathers its
// arguments into one NewDocument, while the other calls pass a few converted values straight to
// the core. In both cases the Python arguments are read first, the core runs inside without_gil,
// and results are converted after it. Lookup takes the beginning of an id, whereas deletion needs
// the whole id.
void init_documents(DravikClass& cls) {
  cls.def(
      "add_document",
      [](DravikHandle& h, py::object agent_id, py::object filename, py::object content, py::object folder,
         py::object content_type, py::object description, py::object tags, py::object metadata) {
        // The fields are filled one by one before the core is called, so an argument of the wrong
        // type raises with nothing stored. With several wrong arguments, the first in this order
        // is the one reported.
        LocalDravik::NewDocument document;
        document.agent_id = arg_str(agent_id, "agent_id");
        document.filename = arg_str(filename, "filename");
        document.content = arg_str(content, "content");
        document.folder = arg_str(folder, "folder");
        document.content_type = arg_str(content_type, "content_type");
        document.description = arg_str(description, "description");
        // None turns into a null value and not an empty list, so the core can tell missing tags
        // from [].
        document.tags = opt_list(tags, "tags");
        document.metadata = opt_dict(metadata, "metadata");
        // The lambda captures document by reference; it stays in this frame until the id has been
        // returned.
        return to_py_str(without_gil([&] { return h.core->add_document(document); }));
      },
      "Store a document of agent_id: filename and content, filed in folder, with content_type, description, tags "
      "(list or None) and metadata (dict or None). The addition is logged. Returns the new document id.",
      py::arg("agent_id"), py::arg("filename"), py::arg("content"), py::arg("folder") = "knowledge",
      py::arg("content_type") = "markdown", py::arg("description") = "", py::arg("tags") = py::none(),
      py::arg("metadata") = py::none());
  cls.def(
      "get_document_by_id",
      [](DravikHandle& h, py::object agent_id, py::object doc_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(doc_id, "doc_id");
        return to_python(without_gil([&] { return h.core->get_document_by_id(agent, id); }));
      },
      "The first document of agent_id whose id equals doc_id or begins with it, or None.", py::arg("agent_id"),
      py::arg("doc_id"));
  cls.def(
      "list_documents",
      [](DravikHandle& h, py::object agent_id, py::object folder, py::object limit) {
        std::string agent = arg_str(agent_id, "agent_id");
        // None means no folder filter. That differs from add_document, where leaving folder out
        // files the document under "knowledge", so listing without a folder is not limited to that
        // one.
        std::optional<std::string> where = arg_opt_str(folder, "folder");
        int64_t n = arg_int(limit, "limit");
        return to_python(without_gil([&] { return h.core->list_documents(agent, view_of(where), n); }));
      },
      "The documents of agent_id, newest first, of exactly folder only when given, cut to the first limit.",
      py::arg("agent_id"), py::arg("folder") = py::none(), py::arg("limit") = 50);
  cls.def(
      "delete_document",
      [](DravikHandle& h, py::object agent_id, py::object doc_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(doc_id, "doc_id");
        // The result is a plain C++ bool that pybind11 converts itself, so to_python is not
        // needed.
        return without_gil([&] { return h.core->delete_document(agent, id); });
      },
      "Remove the document of agent_id whose id is exactly doc_id and log it. True when one was removed.",
      py::arg("agent_id"), py::arg("doc_id"));
  cls.def(
      "count_documents",
      [](DravikHandle& h, py::object agent_id, py::object folder) {
        std::string agent = arg_str(agent_id, "agent_id");
        // The view passed to the core points into this optional, which therefore has to stay alive
        // through the call.
        std::optional<std::string> where = arg_opt_str(folder, "folder");
        return without_gil([&] { return h.core->count_documents(agent, view_of(where)); });
      },
      "The number of documents of agent_id, in exactly folder only when given.", py::arg("agent_id"),
      py::arg("folder") = py::none());
}

}  // namespace quarrin::bind::dravik
