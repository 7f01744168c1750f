// quarrin_mcp.nimbrel_coding.brovak: the code memory builder.
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/brovak/brovak_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"
#include "code/corvane/coding_context_store.h"
#include "code/vontar/vontar.h"
#include "memory/embedding/embedding_client.h"

namespace quarrin::bind {

namespace {

using ClientHolder = std::shared_ptr<embedding::RemoteEmbeddingClient>;

}  // namespace

// Binds the builder's constructor, its read-only links to the two stores and the client, and the
// call that processes one file's chunks. That call turns its Python arguments into core values
// under the GIL, runs the builder with the GIL released, then converts the answer back. The module
// body at the end imports the modules it depends on, creates the class, and passes that one class
// object to both init functions.
void init_brovak_builder(BrovakClass& cls) {
  // The store, the vector store and the client stay alive as long as the
  // builder, which holds the first two by reference.
  cls.def(py::init([](py::object store, py::object vesker, py::object embedding_client) {
            // The type is checked by hand so that a mismatch raises a TypeError naming the
            // parameter. The cast further down would fail with pybind11's own cast error instead.
            if (!py::isinstance<code::CodingContextStore>(store))
              throw_type_error("store", "CodingContextStore", store);
            if (!py::isinstance<code::Vontar>(vesker)) throw_type_error("vesker", "Vontar", vesker);
            // None is accepted here, unlike for the two stores. The holder is a shared_ptr, so the
            // builder shares ownership of the client and needs no keep-alive entry for it.
            ClientHolder client = arg_opt_instance<embedding::RemoteEmbeddingClient>(
                embedding_client, "embedding_client", "RemoteEmbeddingClient");
            // The casts give references to the objects inside the Python wrappers, not copies,
            // which is why both arguments have a keep-alive entry below. pybind11 takes ownership
            // of the new builder.
            return new code::Brovak(store.cast<code::CodingContextStore&>(), vesker.cast<code::Vontar&>(),
                                    std::move(client));
          }),
          "A builder that stores chunks in store (a CodingContextStore) and their vectors in vesker (a Vontar), "
          "embedding with embedding_client, or with the vector store's client when it is None. Both stores stay "
          "alive as long as the builder. Raises TypeError for an argument of the wrong type.",
          py::arg("store"), py::arg("vesker"), py::arg("embedding_client") = py::none(), kit_keep_alive<1, 2>(),
          kit_keep_alive<1, 3>())
      .def_property_readonly(
          "store", [](const code::Brovak& b) { return py::cast(&b.store(), py::return_value_policy::reference); },
          "The CodingContextStore the chunks are stored in.")
      .def_property_readonly(
          "vesker", [](const code::Brovak& b) { return py::cast(&b.vesker(), py::return_value_policy::reference); },
          "The Vontar the chunks' vectors are stored in.")
      .def_property_readonly("embedding_client", [](const code::Brovak& b) { return py::cast(b.embedding_client()); },
                             "The RemoteEmbeddingClient the chunks' texts are embedded with.")
      .def(
          "process_file_chunks",
          [](code::Brovak& b, py::object agent_id, py::object file_path, py::object chunks, py::object language,
             py::object session_id) {
            const std::string agent = arg_str(agent_id, "agent_id");
            const std::string path = arg_str(file_path, "file_path");
            // The chunks are copied into a core value while the GIL is held. The builder then
            // works on this copy, so it neither changes the caller's dicts nor sees changes that
            // other Python threads make to them during the call.
            const json::Value list = from_python(arg_list(chunks, "chunks"), false);
            const std::string lang = arg_str(language, "language");
            const std::string session = arg_str(session_id, "session_id");
            // Embedding and storing can take long, so other Python threads may run meanwhile. The
            // lambda must use core values alone; touching one of the py::object parameters here
            // would be unsynchronised access to the interpreter.
            json::Value result =
                without_gil([&] { return b.process_file_chunks(agent, path, list, lang, session); });
            // The GIL is held again at this point, as creating the result's Python objects
            // requires.
            return to_python(result);
          },
          py::arg("agent_id"), py::arg("file_path"), py::arg("chunks"), py::arg("language") = "auto",
          py::arg("session_id") = "",
          "Enrich, embed and store the chunks (a list of chunk dicts) of the file at file_path for agent_id, in "
          "language, within session_id. A vector already stored for a chunk's hash id is reused; the rest are "
          "embedded in one batch, whose failure is logged and leaves those chunks without vectors. Answers the "
          "store's IngestResult dict; the given dicts are not changed. Raises TypeError for an argument or chunk "
          "field of the wrong type, ValueError for an empty agent_id, OSError, and what the store raises.");
}

}  // namespace quarrin::bind

namespace py = pybind11;

QUARRIN_BINDING_MODULE(brovak, m) {
  m.doc() = "Code memory builder: one file's chunks become stored chunks with vectors.";
  // The builder takes the store, the vector store and the client of these
  // modules, and does not load without them; CodeChunk is loaded and unused.
  py::module_::import("quarrin_mcp.nimbrel_coding.corvane");
  // Importing a module runs the code that registers its C++ classes with pybind11. The instance
  // checks and casts in the constructor, and the properties that return these objects, rely on
  // that registration.
  py::module_::import("quarrin_mcp.nimbrel_coding.vontar");
  py::module_::import("quarrin_mcp.nimbrel.embedding");
  m.attr("CodeChunk") = py::module_::import("quarrin_mcp.nimbrel_coding.models").attr("CodeChunk");
  // getLogger answers the same object for the same name, so a handler or level set through this
  // attribute applies to whatever logs under kLogger.
  m.attr("logger") = py::module_::import("logging").attr("getLogger")(std::string(quarrin::code::Brovak::kLogger));
  // The class object has to exist before the two init functions run, since both add their methods
  // to it.
  quarrin::bind::BrovakClass cls(m, "Brovak", "Turns the chunks of one source file into stored chunks with vectors.");
  quarrin::bind::init_brovak_builder(cls);
  quarrin::bind::init_brovak_enrichment(cls);
}
