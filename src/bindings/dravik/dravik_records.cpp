// LocalDravik's activity log, memory records and keyword search.
#include <string>

#include "bindings/dravik/dravik_parts.h"
#include "common/output.h"
#include "memory/hurlen/hurlen.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::bind::dravik {

namespace {

// Exposes the activity log, the memory records and the keyword, semantic and hybrid searches of
// the store. Log and record calls convert their arguments, run the core without the GIL and
// convert the result. Calls that need vectors have an extra step in between: the vector store or
// retriever is obtained through an accessor while the GIL is held, and its C++ object is then lent
// to the core. When there is no such object the core still runs, and searches fall back to
// keywords. add_memory is split into two core calls so that Python code can run between them.
double number_arg(py::handle value, const char* name) {
  // A bool passes this check, being a subclass of int in Python; a numeric string such as "0.5" or
  // a Decimal does not.
  if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr())) throw_type_error(name, "a number", value);
  return arg_float(value, name);
}

// The vector store when vectors are on and the accessor has one, else null.
std::shared_ptr<vesker::LocalVesker> vector_store(DravikHandle& h) {
  // Asked before the accessor is called, so with vectors off nothing is loaded from here.
  if (!h.core->enable_vectors()) return nullptr;
  // The accessor deals in Python objects and may import a module, so this helper has to be called
  // with the GIL held, outside any without_gil block.
  py::object found = vesker_accessor(h);
  if (found.is_none()) return nullptr;
  // The cast shares ownership, so the store stays alive for the caller's GIL-free work even after
  // found is gone.
  return found.cast<std::shared_ptr<vesker::LocalVesker>>();
}

// add_memory's vector step for a store of a class defined in Python, which
// may give add_vector its own meaning: called as the host calls it, with an
// error it raises printed, never raised.
void add_vector_through_python(py::handle store, const std::string& agent_id,
                               const quarrin::dravik::StagedMemory& staged) {
  // Without text there is nothing to embed, so the Python method is not called at all.
  if (staged.vector_text.empty()) return;
  try {
    // The method is looked up by attribute so that an override in a Python class is found; a
    // direct C++ call on the store could bypass it.
    store.attr("add_vector")(to_py_str(agent_id), to_py_str(staged.id), to_py_str(staged.vector_text));
  } catch (py::error_already_set& error) {
    // Only errors derived from Exception are swallowed. KeyboardInterrupt and SystemExit are not,
    // so they go on to the caller and can still stop the program.
    if (!error.matches(PyExc_Exception)) throw;
    // The error ends here, which lets add_memory go on to finish_memory: a failed embedding does
    // not cost the caller the memory or its id.
    print_err("[Dravik] Failed to generate vector for " + staged.id + ": " + error_text(error));
  }
}

}  // namespace

// Methods with a type filter take None for "no filter" and hand it on through view_of. Lookups
// answer with the record or None, and deletions with a bool.
void init_records(DravikClass& cls) {
  // ---- Activity log --------------------------------------------------------
  cls.def(
      "_log_activity",
      [](DravikHandle& h, py::object agent_id, py::object log_type, py::object action, py::object resource_type,
         py::object resource_id, py::object actor_type, py::object actor_id, py::object details) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string type = arg_str(log_type, "log_type");
        std::string act = arg_str(action, "action");
        std::string rtype = arg_str(resource_type, "resource_type");
        std::string rid = arg_str(resource_id, "resource_id");
        std::string atype = arg_str(actor_type, "actor_type");
        std::string aid = arg_str(actor_id, "actor_id");
        // Details may be left out, in which case the core receives a null value. It is converted
        // before the GIL is released because from_python reads Python objects.
        json::Value map = opt_dict(details, "details");
        without_gil([&] { h.core->log_activity(agent, type, act, rtype, rid, atype, aid, std::move(map)); });
      },
      py::arg("agent_id"), py::arg("log_type"), py::arg("action"), py::arg("resource_type"),
      py::arg("resource_id"), py::arg("actor_type"), py::arg("actor_id"), py::arg("details") = py::none());
  cls.def(
      "get_log_by_id",
      [](DravikHandle& h, py::object agent_id, py::object log_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(log_id, "log_id");
        return to_python(without_gil([&] { return h.core->get_log_by_id(agent, id); }));
      },
      "The first activity-log entry of agent_id whose id equals log_id or begins with it, or None.",
      py::arg("agent_id"), py::arg("log_id"));
  cls.def(
      "list_logs",
      [](DravikHandle& h, py::object agent_id, py::object log_type, py::object limit) {
        std::string agent = arg_str(agent_id, "agent_id");
        // Kept as an owning optional because view_of returns only a view into it, used by the core
        // during the call.
        std::optional<std::string> type = arg_opt_str(log_type, "log_type");
        int64_t n = arg_int(limit, "limit");
        return to_python(without_gil([&] { return h.core->list_logs(agent, view_of(type), n); }));
      },
      "The activity-log entries of agent_id, newest first, of log_type only when given, cut to the first limit.",
      py::arg("agent_id"), py::arg("log_type") = py::none(), py::arg("limit") = 100);
  cls.def(
      "delete_log",
      [](DravikHandle& h, py::object agent_id, py::object log_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(log_id, "log_id");
        return without_gil([&] { return h.core->delete_log(agent, id); });
      },
      "Remove the activity-log entry of agent_id whose id is exactly log_id. True when one was removed.",
      py::arg("agent_id"), py::arg("log_id"));
  cls.def(
      "count_logs",
      [](DravikHandle& h, py::object agent_id, py::object log_type) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::optional<std::string> type = arg_opt_str(log_type, "log_type");
        return without_gil([&] { return h.core->count_logs(agent, view_of(type)); });
      },
      "The number of activity-log entries of agent_id, of log_type only when given.",
      py::arg("agent_id"), py::arg("log_type") = py::none());

  // ---- Memories --------------------------------------------------------------
  cls.def(
      "add_memory",
      [](DravikHandle& h, py::object agent_id, py::object content, py::object memory_type,
         py::object lossless_restatement, py::object keywords, py::object persons, py::object entities,
         py::object topic, py::object importance, py::object metadata) {
        // Filling the whole structure first means that a wrong argument, for example
        // importance="high", raises before anything is staged.
        quarrin::dravik::NewMemory memory;
        memory.agent_id = arg_str(agent_id, "agent_id");
        memory.content = arg_str(content, "content");
        memory.memory_type = arg_str(memory_type, "memory_type");
        // Passed on as an optional so that the core can see the text was left out and use the
        // content in its place.
        memory.lossless_restatement = arg_opt_str(lossless_restatement, "lossless_restatement");
        memory.keywords = opt_list(keywords, "keywords");
        memory.persons = opt_list(persons, "persons");
        memory.entities = opt_list(entities, "entities");
        memory.topic = arg_opt_str(topic, "topic");
        memory.importance = number_arg(importance, "importance");
        memory.metadata = opt_dict(metadata, "metadata");
        LocalDravik& core = *h.core;
        // First half of the addition. The result carries the new id and the text to embed, which
        // the vector step and finish_memory both need, so it must be complete before either runs.
        quarrin::dravik::StagedMemory staged = without_gil([&] { return core.stage_memory(memory); });
        // Placed between the two core calls because the accessor needs the GIL, which both of them
        // give up.
        std::shared_ptr<vesker::LocalVesker> store = vector_store(h);
        // The exact type is compared, not isinstance: an instance of a Python subclass has a
        // different Py_TYPE and takes the Python route, while a plain LocalVesker is left for
        // finish_memory. h.vesker may be read only after vector_store has run the accessor, as it
        // starts out as None.
        if (store && Py_TYPE(h.vesker.ptr()) != reinterpret_cast<PyTypeObject*>(
                                                    py::type::of<vesker::LocalVesker>().ptr())) {
          add_vector_through_python(h.vesker, memory.agent_id, staged);
          store.reset();  // the vector step is done
        }
        // A null store tells the core to skip embedding. That happens when vectors are off, when
        // no store could be loaded, and when the Python method has already been called, which
        // keeps the memory from being embedded twice. The call is made in all of these cases,
        // since it completes the addition.
        without_gil([&] { core.finish_memory(memory.agent_id, staged, store.get()); });
        return to_py_str(staged.id);
      },
      "Store a memory of agent_id with content, memory_type, lossless_restatement (the content when absent), "
      "keywords, persons, entities, topic, importance and metadata; stage it in the history, embed it when vectors "
      "are on, and log it. Returns the new memory id.",
      py::arg("agent_id"), py::arg("content"), py::arg("memory_type") = "episodic",
      py::arg("lossless_restatement") = py::none(), py::arg("keywords") = py::none(),
      py::arg("persons") = py::none(), py::arg("entities") = py::none(), py::arg("topic") = py::none(),
      py::arg("importance") = 0.5, py::arg("metadata") = py::none());
  cls.def(
      "get_memory_by_id",
      [](DravikHandle& h, py::object agent_id, py::object memory_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(memory_id, "memory_id");
        return to_python(without_gil([&] { return h.core->get_memory_by_id(agent, id); }));
      },
      "The first memory of agent_id whose id equals memory_id or begins with it, or None.",
      py::arg("agent_id"), py::arg("memory_id"));
  cls.def(
      "update_memory",
      [](DravikHandle& h, py::object agent_id, py::object memory_id, py::object updates) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(memory_id, "memory_id");
        // Unlike the optional metadata of add_memory, updates must be a dict; None is refused.
        if (!PyDict_Check(updates.ptr())) throw_type_error("updates", "dict", updates);
        // The conversion gives the core its own JSON map, so it can work without the GIL and
        // without touching the caller's dict.
        json::Value map = from_python(updates, /*text_fallback=*/true);
        return without_gil([&] { return h.core->update_memory(agent, id, map); });
      },
      "Set the keys of updates (all but \"id\") on the memory of agent_id whose id is exactly memory_id, stamp "
      "\"updated_at\" and log it. True when the memory was found.",
      py::arg("agent_id"), py::arg("memory_id"), py::arg("updates"));
  cls.def(
      "delete_memory",
      [](DravikHandle& h, py::object agent_id, py::object memory_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(memory_id, "memory_id");
        return without_gil([&] { return h.core->delete_memory(agent, id); });
      },
      "Remove the memory of agent_id whose id is exactly memory_id and log it. True when one was removed.",
      py::arg("agent_id"), py::arg("memory_id"));
  cls.def(
      "list_memories",
      [](DravikHandle& h, py::object agent_id, py::object memory_type, py::object limit, py::object offset) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::optional<std::string> type = arg_opt_str(memory_type, "memory_type");
        // Turns limit and offset into one range: limit 20 with offset 40 asks for positions 40 to
        // 59 of the newest-first list, counted after the type filter.
        SliceWindow window = arg_window(limit, offset);
        return to_python(without_gil(
            [&] { return h.core->list_memories_between(agent, view_of(type), window.start, window.stop); }));
      },
      "The memories of agent_id, newest first, of memory_type only when given, at positions offset to offset + "
      "limit - 1.",
      py::arg("agent_id"), py::arg("memory_type") = py::none(), py::arg("limit") = 50, py::arg("offset") = 0);
  cls.def(
      "count_memories",
      [](DravikHandle& h, py::object agent_id, py::object memory_type) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::optional<std::string> type = arg_opt_str(memory_type, "memory_type");
        return without_gil([&] { return h.core->count_memories(agent, view_of(type)); });
      },
      "The number of memories of agent_id, of memory_type only when given.",
      py::arg("agent_id"), py::arg("memory_type") = py::none());

  // ---- Keyword search ---------------------------------------------------------
  cls.def(
      "search_memory",
      [](DravikHandle& h, py::object agent_id, py::object query, py::object top_k, py::object memory_type) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(query, "query");
        // Converted with the other arguments before the search starts, so a wrong top_k raises
        // even for an agent without memories.
        int64_t k = arg_int(top_k, "top_k");
        std::optional<std::string> type = arg_opt_str(memory_type, "memory_type");
        return to_python(without_gil([&] { return h.core->search_memory(agent, text, k, view_of(type)); }));
      },
      "The memories of agent_id (of memory_type only, when given) that match the words of query, best keyword score "
      "first, at most top_k.",
      py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("memory_type") = py::none());

  // ---- The vector side ----------------------------------------------------------
  cls.def(
      "semantic_search_memory",
      [](DravikHandle& h, py::object agent_id, py::object query, py::object top_k, py::object memory_type) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(query, "query");
        int64_t k = arg_int(top_k, "top_k");
        std::optional<std::string> type = arg_opt_str(memory_type, "memory_type");
        // Held in a local shared_ptr so that the raw pointer given to the core stays valid while
        // the GIL is released. A null pointer is passed on as it is, and the core then answers
        // with the keyword search.
        std::shared_ptr<vesker::LocalVesker> store = vector_store(h);
        return to_python(
            without_gil([&] { return h.core->semantic_search_memory(agent, text, k, view_of(type), store.get()); }));
      },
      "The memories of agent_id ranked by vector similarity to query, at most top_k; the keyword search when "
      "vectors are off or the ranker fails.",
      py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("memory_type") = py::none());
  cls.def(
      "hybrid_search_memory",
      [](DravikHandle& h, py::object agent_id, py::object query, py::object top_k, py::object memory_type,
         py::object semantic_weight, py::object keyword_weight) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(query, "query");
        int64_t k = arg_int(top_k, "top_k");
        std::optional<std::string> type = arg_opt_str(memory_type, "memory_type");
        // Checked only: the blend always uses the retriever's own settings.
        number_arg(semantic_weight, "semantic_weight");
        number_arg(keyword_weight, "keyword_weight");
        LocalDravik& core = *h.core;
        // Loaded once, already filtered by type, and held through a shared pointer. The same list
        // serves the empty check and the retriever, so the retriever needs no type filter of its
        // own.
        std::shared_ptr<const json::Value> memories =
            without_gil([&] { return core.load_memories_of_type(agent, view_of(type)); });
        // Returns before the accessor is called, so a search over no memories does not load the
        // retriever.
        if (memories->as_array().empty()) return py::list();
        if (core.enable_vectors()) {
          // With vectors on, the retriever may still be missing because its module did not load.
          // None then leads to the keyword search below and is not an error.
          py::object found = hurlen_accessor(h);
          if (!found.is_none()) {
            // Shares ownership of the retriever, which has to outlive the GIL-free call that
            // receives it by reference.
            auto retriever = found.cast<std::shared_ptr<hurlen::Hurlen>>();
            std::optional<json::Value> hits =
                without_gil([&] { return core.retrieve_memories(agent, text, *memories, k, *retriever); });
            // Tests whether there is an answer, not whether it has entries: an empty hit list is
            // returned as it is, and only a missing answer falls through to the keyword search.
            // The py::list wrapper gives the three returns one type, which the lambda's deduced
            // return type requires.
            if (hits) return py::list(to_python(*hits));
          }
        }
        // Reached with vectors off, without a retriever, or when the retriever gave no answer.
        // This search starts from the agent and type again and does not use the list loaded above.
        return py::list(to_python(without_gil([&] { return core.search_memory(agent, text, k, view_of(type)); })));
      },
      "The memories of agent_id ranked by the hybrid retriever for query, at most top_k; the keyword search when "
      "vectors are off or the retriever fails. semantic_weight and keyword_weight are checked and not used.",
      py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("memory_type") = py::none(),
      py::arg("semantic_weight") = 0.6, py::arg("keyword_weight") = 0.4);
  cls.def(
      "ensure_memory_vectors",
      [](DravikHandle& h, py::object agent_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        // May be null. The core is called all the same, so what happens without vectors is decided
        // there and not in the binding.
        std::shared_ptr<vesker::LocalVesker> store = vector_store(h);
        return without_gil([&] { return h.core->ensure_memory_vectors(agent, store.get()); });
      },
      "Embed every memory of agent_id that has no vector yet. Returns how many were stored.",
      py::arg("agent_id"));
  cls.def(
      "get_vector_stats",
      [](DravikHandle& h, py::object agent_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::shared_ptr<vesker::LocalVesker> store = vector_store(h);
        // The core also builds the answer for a null store, so callers get an "error" entry in a
        // dict and no exception when vectors are off.
        return to_python(without_gil([&] { return h.core->get_vector_stats(agent, store.get()); }));
      },
      "The vector statistics of agent_id, or {\"error\": \"Vectors not enabled\"}.",
      py::arg("agent_id"));
}

}  // namespace quarrin::bind::dravik
