// LocalDravik's constructor, attributes, agent files and the vesker accessor.
#include <string>

#include "bindings/dravik/dravik_parts.h"
#include "common/output.h"
#include "common/paths.h"
#include "memory/dravik/keyword_search.h"
#include "memory/hurlen/hurlen.h"
#include "memory/ostrel/memory_dag.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::bind::dravik {

namespace {

// Binds a storage's construction, attributes and agent-file methods to Python, and loads its
// vector store and retriever on first use. The handle pairs the native core with the Python
// objects that belong to it: the constructor fills the core and the history, the two accessors
// fill the rest. Methods that load, save or create something convert their arguments first, run
// the core inside without_gil, and build the Python result once the interpreter lock is back. The
// vector store is held twice, as a Python object in the handle and as a shared pointer in the
// core, and the two are set and cleared together.
py::object as_path(std::string_view path) { return py::module_::import("pathlib").attr("Path")(to_py_str(path)); }

// The result of check_data_type is not used, so a refused name can only show as an exception.
// Callers run this before they enter without_gil, so no agent file is touched for such a name.
std::string data_type_arg(py::handle value) {
  std::string data_type = arg_str(value, "data_type");
  quarrin::dravik::check_data_type(data_type);
  return data_type;
}

// In a forked child, a vector store or retriever that the child refuses
// (another thread of the parent was using the vector store at the fork) is
// dropped, so each accessor obtains this process's own from its slot: no
// memory added in a child goes without its vector because of the fork.
void drop_refused_vesker(DravikHandle& handle) {
  // This local shared pointer keeps the native store alive until the function returns, while the
  // handle and the core let go of theirs.
  std::shared_ptr<vesker::LocalVesker> store = handle.core->vesker();
  if (store && store->refused_in_this_process()) {
    // Both references must go: the accessor tests only handle.vesker, so a refused object left
    // there would be returned again, and one left in the core would stay in use there.
    handle.vesker = py::none();
    handle.core->set_vesker(nullptr);
  }
}

void drop_refused_hurlen(DravikHandle& handle) {
  // The order matters: the cast throws for an object that is not a native Hurlen, so the type is
  // tested first. A retriever of another type is kept as it is.
  if (!handle.hurlen.is_none() && py::isinstance<hurlen::Hurlen>(handle.hurlen) &&
      handle.hurlen.cast<const hurlen::Hurlen&>().refused_in_this_process()) {
    handle.hurlen = py::none();
  }
}

}  // namespace

// Returns the cached store, or obtains one when the slot is empty and vectors are on. The flag is
// tested only for an empty slot, so a store already loaded is still returned after vectors are
// switched off.
py::object vesker_accessor(DravikHandle& handle) {
  drop_refused_vesker(handle);
  if (handle.vesker.is_none() && handle.core->enable_vectors()) {
    py::object get_vesker;
    try {
      get_vesker = py::module_::import("quarrin_mcp.nimbrel.vesker").attr("get_vesker");
    } catch (py::error_already_set& error) {
      // Only an ImportError (or a subclass such as ModuleNotFoundError) means the store is
      // unavailable. Another error, such as the AttributeError for a module without get_vesker,
      // goes to the caller.
      if (!error.matches(PyExc_ImportError)) throw;
      print_err("[Dravik] Vector store not available: " + error_text(error));
      // With the flag off, later calls return None at once instead of repeating the import and the
      // message, until enable_vectors is set to True again.
      handle.core->set_enable_vectors(false);
      return py::none();
    }
    // This call stands outside the try, so an error while opening the store reaches the caller and
    // leaves vectors on.
    py::object store = get_vesker(py::arg("root_path") = to_py_str(handle.core->root_path()));
    // The cast comes before either assignment: if it throws, the handle and the core stay as they
    // were and the next access tries again.
    auto native = store.cast<std::shared_ptr<vesker::LocalVesker>>();
    handle.vesker = store;
    handle.core->set_vesker(std::move(native));
    print_err("[Dravik] Vector store initialized (singleton)");
  }
  return handle.vesker;
}

py::object hurlen_accessor(DravikHandle& handle) {
  drop_refused_hurlen(handle);
  if (handle.hurlen.is_none() && handle.core->enable_vectors()) {
    py::object get_retriever;
    py::object config_class;
    try {
      py::module_ module = py::module_::import("quarrin_mcp.nimbrel.hurlen");
      // The names are tested by hand so that a missing one raises ImportError, as a from-import
      // would. Plain attr() would raise AttributeError, which the handler below passes on instead
      // of returning None.
      for (const char* name : {"get_retriever", "RetrievalConfig"}) {
        if (!py::hasattr(module, name)) {
          raise_host_error(PyExc_ImportError,
                           std::string("cannot import name '") + name + "' from 'quarrin_mcp.nimbrel.hurlen'");
        }
      }
      get_retriever = module.attr("get_retriever");
      config_class = module.attr("RetrievalConfig");
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ImportError)) throw;
      print_err("[Dravik] Hybrid retriever not available: " + error_text(error));
      // Unlike in vesker_accessor, the flag stays on: the vector store remains usable without the
      // retriever, and the next access tries this import again.
      return py::none();
    }
    py::object config =
        config_class(py::arg("semantic_weight") = 0.6, py::arg("keyword_weight") = 0.4,
                     py::arg("enable_reflection") = false);
    // Going through the accessor instead of reading handle.vesker loads the store on demand and
    // replaces one refused after a fork before the retriever receives it.
    py::object store = vesker_accessor(handle);
    handle.hurlen = get_retriever(py::arg("vesker") = store, py::arg("config") = config);
    print_err("[Dravik] Hybrid retriever initialized (singleton)");
  }
  return handle.hurlen;
}

void init_store(DravikClass& cls) {
  cls.def(py::init([](py::object root_path, py::object enable_vectors) {
            std::string root = arg_path(root_path, "root_path");
            // Any Python value is accepted and read by its truth: 0, None and an empty list turn
            // vectors off, while the string "no" turns them on.
            bool vectors = py::bool_(enable_vectors).cast<bool>();
            auto handle = std::make_unique<DravikHandle>();
            handle->core = without_gil([&] { return std::make_unique<LocalDravik>(root, vectors); });
            // Built from the core's absolute root, not from the argument, so a later change of
            // working directory cannot move the history. For example, "data" opened in /srv gives
            // /srv/data/.nimbrel.
            std::string history_root = paths::join(handle->core->root_path(), ".nimbrel");
            handle->dag = py::module_::import("quarrin_mcp.nimbrel.ostrel").attr("MemoryDAG")(to_py_str(history_root));
            // The cast gives a reference into the Python object, not a copy; handle->dag holds
            // that object alongside the core. If the import or the cast throws, the unique_ptr
            // frees the core opened above.
            handle->core->attach_dag(handle->dag.cast<history::MemoryDAG&>());
            return handle;
          }),
          "Open the memory storage at root_path (made absolute; its folders and config.json are created when "
          "missing) with its history under root_path/.nimbrel. enable_vectors turns the embedding of memories and "
          "the vector and hybrid searches on.",
          py::arg("root_path") = std::string(LocalDravik::kDefaultRoot), py::arg("enable_vectors") = true);

  cls.def_property_readonly(
      "root_path", [](const DravikHandle& h) { return as_path(h.core->root_path()); },
      "The absolute storage root, as a Path.");
  cls.def_property_readonly(
      "agents_path", [](const DravikHandle& h) { return as_path(h.core->agents_path()); },
      "The folder of the agent folders, root_path/agents.");
  cls.def_property_readonly(
      "index_path", [](const DravikHandle& h) { return as_path(h.core->index_path()); },
      "The storage's index folder, root_path/index.");
  cls.def_property_readonly(
      "config_path", [](const DravikHandle& h) { return as_path(h.core->config_path()); },
      "The storage's settings file, root_path/config.json.");
  cls.def_property(
      "enable_vectors", [](const DravikHandle& h) { return h.core->enable_vectors(); },
      [](DravikHandle& h, py::object on) { h.core->set_enable_vectors(py::bool_(on).cast<bool>()); },
      "Whether memories are embedded and the vector searches used; set to False when the vector store cannot be "
      "loaded.");
  cls.def_property(
      "_config",
      [](const DravikHandle& h) {
        // The settings are copied out without the interpreter lock and converted after it is back.
        // Changing the returned object in place does not reach the core; it has to be assigned to
        // _config.
        json::Value config = without_gil([&] { return h.core->config(); });
        return to_python(config);
      },
      [](DravikHandle& h, py::object config) {
        // Only JSON values: config.json is written without the text fallback.
        json::Value value = from_python(config, /*text_fallback=*/false);
        // The conversion is complete by now, so a value that from_python refuses leaves the
        // settings unchanged.
        without_gil([&] { h.core->set_config(std::move(value)); });
      },
      "The content of config.json as read or written.");
  // The lock belongs to the core, so Python gets a reference and the handle must outlive it. The
  // keep-alive is given to the cpp_function because pybind11 does not apply such call policies
  // when they are passed to the property itself.
  cls.def_property_readonly(
      "_lock",
      py::cpp_function([](const DravikHandle& h) -> StoreLock& { return h.core->lock(); },
                       py::return_value_policy::reference, kit_keep_alive<0, 1>()),
      py::return_value_policy::reference,
      "The store lock, shared by the stores of the root in this process and held against other processes.");
  cls.def("_ensure_dirs", [](DravikHandle& h) { without_gil([&] { h.core->ensure_dirs(); }); },
          "Create the root, agents/ and index/ where missing.");
  cls.def("_load_config", [](DravikHandle& h) { without_gil([&] { h.core->load_config(); }); },
          "Read config.json into _config, or write the default one when it is missing.");
  cls.def("_save_config", [](DravikHandle& h) { without_gil([&] { h.core->save_config(); }); },
          "Write _config to config.json.");
  cls.def_property_readonly(
      "dag", [](const DravikHandle& h) { return h.dag; }, "The storage's memory history, an ostrel MemoryDAG.");
  // These two show the slots as they stand, without loading anything or dropping a store refused
  // after a fork. They can be None where vesker or hurlen would load an object.
  cls.def_property_readonly("_vesker", [](const DravikHandle& h) { return h.vesker; });
  cls.def_property_readonly("_hurlen", [](const DravikHandle& h) { return h.hurlen; });
  cls.def_property_readonly(
      "vesker", [](DravikHandle& h) { return vesker_accessor(h); },
      "The process-wide memory vector store, loaded on first use; None when vectors are off or unavailable.");
  cls.def_property_readonly(
      "hurlen", [](DravikHandle& h) { return hurlen_accessor(h); },
      "The process-wide memory retriever, loaded on first use; None when vectors are off or unavailable.");

  py::list words;
  for (std::string_view word : quarrin::dravik::stopwords()) words.append(to_py_str(word));
  cls.attr("STOPWORDS") = py::frozenset(words);

  cls.def(
      "_get_agent_path",
      [](const DravikHandle& h, py::object agent_id) {
        std::string id = arg_str(agent_id, "agent_id");
        return as_path(h.core->get_agent_path(id));
      },
      py::arg("agent_id"));
  cls.def(
      "_ensure_agent",
      [](DravikHandle& h, py::object agent_id) {
        std::string id = arg_str(agent_id, "agent_id");
        without_gil([&] { h.core->ensure_agent(id); });
      },
      py::arg("agent_id"));
  cls.def(
      "_load_agent_data",
      [](DravikHandle& h, py::object agent_id, py::object data_type) {
        std::string id = arg_str(agent_id, "agent_id");
        std::string type = data_type_arg(data_type);
        // The result stays in a local while to_python walks it, since building Python objects has
        // to wait until the interpreter lock is held again.
        auto loaded = without_gil([&] { return h.core->load_agent_data(id, type); });
        return to_python(*loaded);
      },
      py::arg("agent_id"), py::arg("data_type"));
  cls.def(
      "_save_agent_data",
      [](DravikHandle& h, py::object agent_id, py::object data_type, py::object data) {
        std::string id = arg_str(agent_id, "agent_id");
        std::string type = data_type_arg(data_type);
        // Lists and their subclasses pass; a tuple or another sequence raises TypeError before
        // anything is converted or saved.
        if (!PyList_Check(data.ptr())) throw_type_error("data", "list", data);
        json::Value list = from_python(data, /*text_fallback=*/true);
        without_gil([&] { h.core->save_agent_data(id, type, std::move(list)); });
      },
      py::arg("agent_id"), py::arg("data_type"), py::arg("data"));
}

}  // namespace quarrin::bind::dravik
