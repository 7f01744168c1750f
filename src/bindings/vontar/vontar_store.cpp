// Vontar: construction, paths, loads and saves, and the vector operations.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"
#include "bindings/support/py_vectors.h"
#include "bindings/vontar/vontar_parts.h"
#include "code/vontar/vector_score.h"
#include "common/errors.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/plain_vector.h"

namespace quarrin::bind {

using code::Vontar;
using embedding::RemoteEmbeddingClient;
using vectors::StoredVector;
using vectors::StoredVectorPtr;

namespace {

// A list argument held as a stored value: TypeError for a value JSON cannot
// write (before anything is stored), ValueError for one the engine cannot
// hold (a lone surrogate, nesting too deep).
StoredVectorPtr stored_from_list(py::handle vector) {
  // The whole list is turned into an engine value here, while the GIL is held, so the result holds
  // no Python objects and can be moved into a call that runs without the GIL.
  py::list items = arg_list(vector, "vector");
  return StoredVector::from_value(from_python(items, /*text_fallback=*/false));
}

}  // namespace

// Builds a new dict, so a caller who changes it does not reach the map. Entries go in as the map
// iterates, and a Python dict keeps insertion order, which is how get_vectors_batch keeps its ids
// in order of first mention. Each pointer is dereferenced unchecked, so the map must hold no null
// vector. Needs the GIL.
py::dict map_to_python(const vectors::VectorMap& map) {
  py::dict out;
  for (const auto& [id, vector] : map) out[str_from_utf8(id)] = stored_vector_to_python(*vector);
  return out;
}

// Registers the constructor, properties and methods on cls. The methods that do the store's work
// share one shape: arguments are checked and copied into C++ values under the GIL, the engine runs
// inside without_gil on those values alone, and the answer becomes Python objects once the GIL is
// back. Keep Python objects out of the without_gil lambdas.
void init_vontar_store(VontarClass& cls) {
  // Both arguments are read before the GIL is released, so a wrong type raises before a store is
  // built. pybind11 takes ownership of the pointer the factory returns.
  cls.def(py::init([](py::object root_path, py::object embedding_client) {
            std::string root = arg_path(root_path, "root_path");
            std::shared_ptr<RemoteEmbeddingClient> client =
                arg_opt_instance<RemoteEmbeddingClient>(embedding_client, "embedding_client", "RemoteEmbeddingClient");
            // The lambda captures by reference, so the move empties the outer client, which is not
            // used again.
            return without_gil([&] { return new Vontar(root, std::move(client)); });
          }),
          "A vector store under root_path (made absolute; nothing is created on disk) embedding with "
          "embedding_client, or with the process-wide client when it is None. Raises TypeError for an argument "
          "of the wrong type, OSError when the working folder is gone, and what the process-wide client's "
          "construction raises.",
          py::arg("root_path") = "./.nimbrel_coding", py::arg("embedding_client") = py::none());

  cls.def_property_readonly("root_path", [](const Vontar& v) { return to_path(v.root_path()); },
                            "The store's root folder, an absolute Path; each agent's vectors.json is under "
                            "agents/ in it.");
  cls.def_property_readonly("embedding_client", [](const Vontar& v) { return py::cast(v.embedding_client()); },
                            "The RemoteEmbeddingClient the store embeds texts with.");

  // The lock belongs to the store, so it is handed out by reference and Python must not delete it.
  // The keep-alive ties the store (argument 1) to the returned lock (0): code that keeps only the
  // lock still keeps the store it lives in. The getter is wrapped in cpp_function because such a
  // call policy belongs to the function, not to the property.
  cls.def_property_readonly("_lock",
                            py::cpp_function([](const Vontar& v) -> StoreLock& { return v.lock(); },
                                             py::return_value_policy::reference, kit_keep_alive<0, 1>()),
                            py::return_value_policy::reference,
                            "The store's re-entrant lock: while it is held, no other thread reads or writes this "
                            "store's vector files or kept maps.");
  cls.def_property_readonly("_vector_cache", [](const Vontar& v) {
    // Released for the read because a Python thread may hold the store's lock and need the GIL to
    // go on; waiting for that lock with the GIL held would block both threads.
    auto maps = without_gil([&] { return v.cached_maps(); });
    py::object proxy = py::module_::import("types").attr("MappingProxyType");
    py::dict out;
    // Both levels are wrapped, so assigning to the outer mapping or to one agent's mapping raises
    // TypeError. The dicts underneath are built for this read and do not follow later changes in
    // the store.
    for (const auto& [folder, map] : maps) out[to_py_str(folder)] = proxy(map_to_python(*map));
    return proxy(out);
  }, "The maps the store keeps in memory, as they stand when read: a read-only mapping from agent folder name "
     "to a read-only mapping of hash id to vector (a new list).");

  cls.def("_get_agent_path", [](const Vontar& v, py::object agent_id) {
    return to_path(v.get_agent_path(arg_str(agent_id, "agent_id")));
  }, py::arg("agent_id"));
  cls.def("_get_vectors_path", [](const Vontar& v, py::object agent_id) {
    return to_path(v.get_vectors_path(arg_str(agent_id, "agent_id")));
  }, py::arg("agent_id"));

  cls.def_static("_to_list", [](py::object vector) -> py::object {
    // An object with its own tolist, such as a NumPy array, converts itself, and its answer is
    // passed on as it is. Anything else goes through the list(vector) path: a tuple (1, 2) gives
    // [1, 2], and a value that cannot be iterated raises TypeError.
    if (py::hasattr(vector, "tolist")) return vector.attr("tolist")();
    PyObject* items = PySequence_List(vector.ptr());  // list(vector), a new list
    // On failure PySequence_List has already set the Python exception; error_already_set picks it
    // up and carries it to the caller.
    if (items == nullptr) throw py::error_already_set();
    // PySequence_List returns a new reference, so it is stolen; borrowing it would add a second
    // count and leak the list.
    return py::reinterpret_steal<py::object>(items);
  }, py::arg("vector"));

  cls.def("_load_vectors", [](Vontar& v, py::object agent_id) {
    std::string id = arg_str(agent_id, "agent_id");
    // Only the load runs without the GIL. The conversion below creates Python objects and has to
    // wait until the GIL is held again.
    code::VectorSnapshot map = without_gil([&] { return v.load_vectors(id); });
    return map_to_python(*map);
  }, py::arg("agent_id"));

  cls.def("_save_vectors", [](Vontar& v, py::object agent_id, py::object vectors) {
    std::string id = arg_str(agent_id, "agent_id");
    // Both argument checks stand outside the try, so a wrong agent_id or a vectors that is not a
    // dict raises to the caller, while an unwritable value inside the dict is only reported.
    py::dict given = arg_dict(vectors, "vectors");
    // A value JSON cannot write makes the save fail as a write would: logged,
    // nothing written, the kept map unchanged.
    std::optional<json::Value> doc;
    std::string error;
    try {
      doc = from_python(given, /*text_fallback=*/false);
    } catch (py::error_already_set& e) {
      // Just these two exception types count as a value that cannot be written. Others, such as
      // KeyboardInterrupt or MemoryError, are not about the data and go on to the caller.
      if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
      error = error_text(e);
    } catch (const quarrin::TypeError& e) {
      // The conversion can also fail with the engine's own exception classes, which the Python
      // handler above does not catch; both kinds end up as the same message text.
      error = e.what();
    } catch (const quarrin::ValueError& e) {
      error = e.what();
    }
    without_gil([&] {
      // An empty doc, not the error text, marks the failed conversion, since a message could
      // itself be empty.
      if (!doc) {
        v.report_unwritable(id, error);
        return;
      }
      vectors::VectorMap map;
      map.reserve(doc->as_object().size());
      // Keys and values are moved out, so doc is spent after the loop. If two members share a key,
      // the later value replaces the earlier one.
      for (json::Member& m : doc->as_object()) map.insert_or_assign(std::move(m.key), StoredVector::from_value(std::move(m.value)));
      v.save_vectors(id, std::move(map));
    });
  }, py::arg("agent_id"), py::arg("vectors"));

  cls.def("add_vector", [](Vontar& v, py::object agent_id, py::object hash_id, py::object text) -> py::object {
    std::string id = arg_str(agent_id, "agent_id");
    std::string hash = arg_str(hash_id, "hash_id");
    std::string t = arg_str(text, "text");
    embedding::VectorPtr got = without_gil([&] { return v.add_vector(id, hash, t); });
    // A null pointer is how the engine reports a failure, so it becomes None here instead of an
    // exception.
    if (!got) return py::none();
    return py::cast(got->tolist());
  }, "Embed text and store the vector under hash_id in agent_id's vectors. Answers the vector as a list of "
     "floats; a failed embedding's zero vector is answered but not stored. Any failure (an empty agent_id "
     "among them) is logged and answers None. Raises TypeError for an argument that is not a str.",
     py::arg("agent_id"), py::arg("hash_id"), py::arg("text"));

  cls.def("add_vector_raw", [](Vontar& v, py::object agent_id, py::object hash_id, py::object vector) {
    std::string id = arg_str(agent_id, "agent_id");
    std::string hash = arg_str(hash_id, "hash_id");
    // Conversion comes before the engine call, so a vector that cannot be converted raises while
    // the store is still untouched.
    StoredVectorPtr stored = stored_from_list(vector);
    without_gil([&] { v.add_vector_raw(id, hash, std::move(stored)); });
  }, "Store vector, a list of numbers, under hash_id in agent_id's vectors as given; answers None. Raises "
     "TypeError when vector is not a list or holds a value JSON cannot write (nothing is stored), "
     "ValueError for an empty agent_id or a vector nested too deep to be stored, OSError when the agent folder "
     "cannot be made.",
     py::arg("agent_id"), py::arg("hash_id"), py::arg("vector"));

  cls.def("get_vector", [](Vontar& v, py::object agent_id, py::object hash_id) -> py::object {
    std::string id = arg_str(agent_id, "agent_id");
    std::string hash = arg_str(hash_id, "hash_id");
    StoredVectorPtr got = without_gil([&] { return v.get_vector(id, hash); });
    return got ? stored_vector_to_python(*got) : py::none();
  }, "The vector stored under hash_id for agent_id, as a list, or None. Raises ValueError for an empty "
     "agent_id.", py::arg("agent_id"), py::arg("hash_id"));

  cls.def("get_vectors_batch", [](Vontar& v, py::object agent_id, py::object hash_ids) {
    std::string id = arg_str(agent_id, "agent_id");
    // The ids are copied into C++ strings first because the Python list must not be read once the
    // GIL is released.
    std::vector<std::string> ids = arg_str_list(hash_ids, "hash_ids");
    vectors::VectorMap got = without_gil([&] { return v.get_vectors_batch(id, ids); });
    return map_to_python(got);
  }, "A dict of the stored vectors among hash_ids (a list of str), each id once, in the order of first "
     "mention; ids without a vector are left out. Raises TypeError when hash_ids is not a list of str, "
     "ValueError for an empty agent_id.", py::arg("agent_id"), py::arg("hash_ids"));

  cls.def("delete_vector", [](Vontar& v, py::object agent_id, py::object hash_id) {
    std::string id = arg_str(agent_id, "agent_id");
    std::string hash = arg_str(hash_id, "hash_id");
    return without_gil([&] { return v.delete_vector(id, hash); });
  }, "Remove the vector stored under hash_id for agent_id; True when there was one (the file is then saved). "
     "Raises ValueError for an empty agent_id.", py::arg("agent_id"), py::arg("hash_id"));

  cls.def("delete_vectors", [](Vontar& v, py::object agent_id, py::object hash_ids) {
    std::string id = arg_str(agent_id, "agent_id");
    std::vector<std::string> ids = arg_str_list(hash_ids, "hash_ids");
    return without_gil([&] { return v.delete_vectors(id, ids); });
  }, "Remove every stored vector among hash_ids (a list of str) with at most one save; answers how many were "
     "removed, each id counted once (0 at once for an empty list). Raises TypeError when hash_ids is not a "
     "list of str, ValueError for an empty agent_id.", py::arg("agent_id"), py::arg("hash_ids"));

  cls.def("clear_vectors", [](Vontar& v, py::object agent_id) {
    std::string id = arg_str(agent_id, "agent_id");
    without_gil([&] { v.clear_vectors(id); });
  }, "Delete agent_id's vectors file and forget its vectors; the folder stays. Answers None. Raises "
     "ValueError for an empty agent_id, OSError when the file cannot be deleted.", py::arg("agent_id"));

  cls.def("get_stats", [](Vontar& v, py::object agent_id) {
    std::string id = arg_str(agent_id, "agent_id");
    json::Value stats = without_gil([&] { return v.get_stats(id); });
    return to_python(stats);
  }, "A dict of agent_id, vector_count and dimension (the length of the first stored vector, 0 when there "
     "is none). Raises ValueError for an empty agent_id.", py::arg("agent_id"));

  // The retrieval's vector similarity of `query` with the stored vector of
  // each hash id (0.0 where none is stored), from one snapshot: the vectors
  // one by one, or laid out as the search packs them (`packed`).
  cls.def("_vec_scores", [](Vontar& v, py::object agent_id, py::object query, py::object hash_ids,
                            py::object packed) {
    std::string id = arg_str(agent_id, "agent_id");
    std::vector<double> q;
    // Each element is read singly, so one that is not a number raises before the store is asked
    // for anything.
    for (py::handle x : arg_list(query, "query")) q.push_back(arg_float(x, "query"));
    std::vector<std::string> ids = arg_str_list(hash_ids, "hash_ids");
    const bool as_pack = arg_bool(packed, "packed");
    return without_gil([&] {
      // One call fetches the vectors for all ids, so both branches below score the same state of
      // the store even if another thread saves meanwhile.
      std::vector<StoredVectorPtr> got = v.get_vectors(id, ids);
      if (as_pack) {
        const code::PackedVectors pack(std::move(got));
        // The scorer takes an array of packs; here it gets an array of one. Its results go into
        // out, which therefore needs one slot for each vector in the pack.
        const code::PackedVectors* packs[] = {&pack};
        std::vector<double> out(pack.size());
        code::vec_scores(q, packs, out);
        return out;
      }
      std::vector<const StoredVector*> ptrs;
      ptrs.reserve(got.size());
      // The raw pointers borrow from got, which has to stay alive until the scoring returns. No
      // entry is skipped, so the scores keep the positions of got.
      for (const StoredVectorPtr& p : got) ptrs.push_back(p.get());
      return code::vec_scores(q, ptrs);
    });
  }, py::arg("agent_id"), py::arg("query"), py::arg("hash_ids"), py::arg("packed") = false);
}

}  // namespace quarrin::bind
