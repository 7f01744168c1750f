// LocalVesker: construction, fields and the storage operations.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/memory_views.h"
#include "bindings/support/py_json.h"
#include "bindings/support/py_vectors.h"
#include "bindings/vesker/vesker_parts.h"
#include "common/json_value.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/plain_vector.h"
#include "common/stored_vector.h"
#include "common/vectors_codec.h"

namespace quarrin::bind {

using embedding::PlainVector;
using embedding::RemoteEmbeddingClient;
using embedding::VectorPtr;
using vesker::BatchEntry;
using vesker::LocalVesker;
using vesker::MemoryView;

namespace {

py::object vector_object(const VectorPtr& v) {
  if (!v) return py::none();
  return py::cast(std::const_pointer_cast<PlainVector>(v));
}

// A map value of _save_vectors: a list (or tuple) of numbers.
vectors::StoredVectorPtr stored_from_python(py::handle value) {
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
    throw_type_error("vectors values", "lists of numbers", value);
  }
  vectors::StoredVectorPtr stored = vectors::StoredVector::from_value(from_python(value, false));
  if (!stored->is_numeric()) throw_type_error("vectors values", "lists of numbers", value);
  return stored;
}

BatchEntry batch_entry(py::handle entry) {
  if (!PyDict_Check(entry.ptr())) throw_type_error("entries", "a list of dicts", entry);
  BatchEntry out;
  if (PyObject* id = dict_get(entry, "id"); id != nullptr && arg_truth(id)) {
    out.has_id = true;
    if (PyUnicode_Check(id)) {
      out.id = arg_str(id, "id");
    } else {
      out.id_is_text = false;
      out.id = arg_str(py::str(py::handle(id)), "id");
    }
  }
  PyObject* chosen = chosen_text(entry.ptr());
  if (chosen == nullptr) {
    out.text_kind = MemoryView::TextKind::kText;
  } else if (PyUnicode_Check(chosen)) {
    out.text = arg_str(chosen, "content");
  } else if (chosen == Py_None) {
    out.text_kind = MemoryView::TextKind::kNull;
  } else {
    out.text_kind = MemoryView::TextKind::kOther;
    out.text_type = type_name(chosen);
  }
  return out;
}

}  // namespace

void init_vesker_store(VeskerClass& cls) {
  cls.def(py::init([](py::object root_path, py::object embedding_client, py::object auto_embed) {
            std::string root = arg_path(root_path, "root_path");
            std::shared_ptr<RemoteEmbeddingClient> client =
                arg_opt_instance<RemoteEmbeddingClient>(embedding_client, "embedding_client", "RemoteEmbeddingClient");
            bool on = arg_truth(auto_embed);
            return without_gil([&] { return std::make_shared<LocalVesker>(root, client, on); });
          }),
          "A memory vector store under root_path (made absolute and created), embedding with embedding_client, "
          "or with the process-wide client when it is None; with auto_embed, the semantic ranker embeds and "
          "stores the memories that have no vector yet. Raises TypeError for an argument of the wrong type, "
          "OSError when the root cannot be created, and what the process-wide client's construction raises.",
          py::arg("root_path") = LocalVesker::kDefaultRoot, py::arg("embedding_client") = py::none(),
          py::arg("auto_embed") = true, kit_keep_alive<1, 3>());

  cls.def_property_readonly("root_path", [](const LocalVesker& v) { return to_path(v.root_path()); },
                            "The store's root folder, an absolute Path; each agent's vectors.json is under "
                            "agents/ in it.");
  cls.def_property("auto_embed", &LocalVesker::auto_embed,
                   [](LocalVesker& v, py::object on) { v.set_auto_embed(arg_truth(on)); },
                   "Whether the semantic ranker embeds and stores memories that have no vector yet; set with "
                   "any value, read by its truth.");
  cls.def_property_readonly("embedding_client", [](const LocalVesker& v) { return v.embedding_client(); },
                            "The RemoteEmbeddingClient the store embeds texts with.");

  cls.def_property_readonly("_lock",
                            py::cpp_function([](const LocalVesker& v) -> StoreLock& { return v.lock(); },
                                             py::return_value_policy::reference, kit_keep_alive<0, 1>()),
                            py::return_value_policy::reference,
                            "The root's re-entrant lock, shared by the stores of the root in this process and held "
                            "against other processes: while it is held, no other thread reads or writes a vectors "
                            "file of the root.");
  cls.def_property_readonly("_vector_cache", [](const LocalVesker& v) {
    auto maps = without_gil([&] { return v.cached_maps(); });
    py::object proxy = py::module_::import("types").attr("MappingProxyType");
    py::dict out;
    for (const auto& [folder, map] : maps) {
      py::dict vectors;
      for (const auto& [id, stored] : *map) {
        auto values = stored->floats();
        vectors[to_py_str(id)] = vector_object(embedding::share(PlainVector(std::vector<float>(values.begin(), values.end()))));
      }
      out[to_py_str(folder)] = proxy(vectors);
    }
    return proxy(out);
  }, "The root's cache of vectors files, as it stands when read: a read-only mapping from agent folder name to a "
     "read-only mapping of memory id to PlainVector.");

  cls.def("_get_agent_path", [](const LocalVesker& v, py::object agent_id) {
    return to_path(v.agent_path(arg_str(agent_id, "agent_id")));
  }, py::arg("agent_id"));
  cls.def("_get_vectors_path", [](const LocalVesker& v, py::object agent_id) {
    return to_path(v.vectors_path(arg_str(agent_id, "agent_id")));
  }, py::arg("agent_id"));

  cls.def("_to_list", [](const LocalVesker&, py::object vector) -> py::object {
    if (py::isinstance<PlainVector>(vector)) return float_list(vector.cast<PlainVector*>()->data());
    for (const char* name : {"tolist", "data"}) {
      if (!py::hasattr(vector, name)) continue;
      py::object got = std::string(name) == "tolist" ? vector.attr(name)() : vector.attr(name);
      if (!PyList_Check(got.ptr())) throw_type_error(name, "a list", got);
      return got;
    }
    return py::list(vector);
  }, py::arg("vector"));

  cls.def("_load_vectors", [](LocalVesker& v, py::object agent_id) {
    std::string agent = arg_str(agent_id, "agent_id");
    LocalVesker::Loaded loaded = without_gil([&] { return v.load_vectors(agent); });
    py::dict out;
    for (const auto& [id, stored] : *loaded.as_read) out[to_py_str(id)] = stored_vector_to_python(*stored);
    return out;
  }, py::arg("agent_id"));

  cls.def("_save_vectors", [](LocalVesker& v, py::object agent_id, py::object vectors) {
    std::string agent = arg_str(agent_id, "agent_id");
    py::dict items = arg_dict(vectors, "vectors");
    auto map = std::make_shared<vectors::VectorMap>();
    for (auto [key, value] : items) {
      if (!PyUnicode_Check(key.ptr())) throw_type_error("vectors keys", "str", key);
      map->insert_or_assign(arg_str(key, "vectors keys"), stored_from_python(value));
    }
    without_gil([&] { v.save_vectors(agent, map); });
  }, py::arg("agent_id"), py::arg("vectors"));

  cls.def("add_vector", [](LocalVesker& v, py::object agent_id, py::object entry_id, py::object text) -> py::object {
    std::string agent = arg_str(agent_id, "agent_id");
    std::string id = arg_str(entry_id, "entry_id");
    std::string t = arg_str(text, "text");
    VectorPtr got = without_gil([&] { return v.add_vector(agent, id, t); });
    if (!got) return py::none();
    return float_list(got->data());
  }, "Embed text and store the vector under entry_id in agent_id's vectors. Answers the vector as a list of "
     "floats, or None after a printed failure (nothing is stored; a failed embedding's zero vector is never "
     "stored). Raises TypeError for an argument that is not a str.",
     py::arg("agent_id"), py::arg("entry_id"), py::arg("text"));

  cls.def("add_vectors_batch", [](LocalVesker& v, py::object agent_id, py::object entries) {
    std::string agent = arg_str(agent_id, "agent_id");
    std::vector<BatchEntry> batch;
    for (py::handle entry : arg_list(entries, "entries")) batch.push_back(batch_entry(entry));
    return without_gil([&] { return v.add_vectors_batch(agent, batch); });
  }, "Embed and store, with one save, every memory of entries (a list of memory dicts) that has an \"id\", "
     "a text (\"lossless_restatement\", else \"content\") and no vector yet; answers how many were stored. "
     "Raises TypeError when entries is not a list of dicts, ValueError for an empty agent_id with a non-empty "
     "list, OSError when the agent folder cannot be made.",
     py::arg("agent_id"), py::arg("entries"));

  cls.def("get_vector", [](LocalVesker& v, py::object agent_id, py::object entry_id) {
    std::string agent = arg_str(agent_id, "agent_id");
    std::string id = arg_str(entry_id, "entry_id");
    return vector_object(without_gil([&] { return v.get_vector(agent, id); }));
  }, "The PlainVector stored under entry_id for agent_id, or None. Raises ValueError for an empty agent_id.",
     py::arg("agent_id"), py::arg("entry_id"));

  cls.def("delete_vector", [](LocalVesker& v, py::object agent_id, py::object entry_id) {
    std::string agent = arg_str(agent_id, "agent_id");
    std::string id = arg_str(entry_id, "entry_id");
    return without_gil([&] { return v.delete_vector(agent, id); });
  }, "Remove the vector stored under entry_id for agent_id; True when there was one. Raises ValueError for "
     "an empty agent_id, OSError when the agent folder cannot be made.", py::arg("agent_id"), py::arg("entry_id"));

  cls.def("get_stats", [](LocalVesker& v, py::object agent_id) {
    std::string agent = arg_str(agent_id, "agent_id");
    vesker::VectorStats stats = without_gil([&] { return v.get_stats(agent); });
    py::dict out;
    out["agent_id"] = agent_id;
    out["vector_count"] = stats.vector_count;
    out["dimension"] = stats.dimension;
    out["cache_size"] = stats.cache_size;
    return out;
  }, "A dict of agent_id, vector_count, dimension (the embedding client's dimension, whatever the stored "
     "vectors hold) and cache_size (the entries of the embedding client's cache). Raises ValueError for an empty agent_id.",
     py::arg("agent_id"));

  cls.def("clear_vectors", [](LocalVesker& v, py::object agent_id) {
    std::string agent = arg_str(agent_id, "agent_id");
    without_gil([&] { v.clear_vectors(agent); });
  }, "Delete agent_id's vectors file and forget its vectors; answers None. Raises ValueError for an empty "
     "agent_id, OSError when the file cannot be removed.", py::arg("agent_id"));
}

}  // namespace quarrin::bind
