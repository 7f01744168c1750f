// MemoryDAG and NothingToCommitError.
#include <pybind11/stl.h>

#include <memory>

#include "bindings/ostrel/ostrel_parts.h"
#include "bindings/support/ownership.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/memory_dag.h"

namespace quarrin::bind::ostrel {

namespace hist = quarrin::history;

// The methods share one pattern: arguments become C++ values while the GIL is held, the DAG call
// runs without it, and the result is made into Python objects once the GIL is back. A new method
// has to keep this order, since no Python object may be touched inside without_gil.
void init_dag(py::module_& m) {
  using hist::MemoryDAG;
  // The Python class derives from ValueError, so a caller that catches ValueError also catches a
  // commit with nothing staged. The registration is local to this module, so it does not translate
  // the exception for other extension modules.
  py::register_local_exception<hist::NothingToCommitError>(m, "NothingToCommitError", PyExc_ValueError)
      .attr("__doc__") = "Raised by commit() when nothing is staged for the current agent.";

  // Each Python object made here owns one MemoryDAG. Its methods may be entered from several
  // threads at once, because they let go of the GIL, and the DAG's own lock then keeps the calls
  // apart.
  bound_class<MemoryDAG>(m, "MemoryDAG", "Staging, commits and history of agents' memories over one store.")
      .def(py::init([](py::object root_path) {
             // The path is converted first, so an argument of the wrong kind raises before
             // anything is opened or created on disk.
             std::string root = arg_path(root_path, "root_path");
             // Opening the history may read and create files, so other Python threads go on
             // running meanwhile. The new Python object takes over the pointer.
             return without_gil([&] { return std::make_unique<MemoryDAG>(root); });
           }),
           "Open the memory history stored under root_path, creating it when missing.",
           py::arg("root_path") = std::string(history::format::kDefaultRoot))
      .def_property_readonly("store", [](const MemoryDAG& d) { return d.store(); }, "The object store the history is kept in.")
      // Every call takes the DAG's lock, which a call on another thread may
      // hold across file work: wait for it with the GIL released.
      .def_property_readonly("index", [](const MemoryDAG& d) { return without_gil([&] { return d.index(); }); }, "The staging index: the current agent's memories added and not yet committed.")
      .def_property_readonly("current_agent",
                             [](const MemoryDAG& d) { return without_gil([&] { return d.current_agent(); }); }, "The agent whose line of history the calls work on.")
      .def_property_readonly("_current_agent",
                             [](const MemoryDAG& d) { return without_gil([&] { return d.current_agent(); }); })
      .def(
          "set_agent",
          [](MemoryDAG& d, py::object agent_id) {
            // An owned copy, as in the other methods: the call below runs without the GIL and
            // cannot lean on the Python string's memory.
            std::string agent = arg_str(agent_id, "agent_id");
            // agent can be moved because nothing reads it after this call.
            without_gil([&] { d.set_agent(std::move(agent)); });
          },
          "Make agent_id the agent whose line of history the calls work on.",
          py::arg("agent_id"))
      .def(
          "add",
          [](MemoryDAG& d, py::object content, py::object memory_type, py::object importance, py::object tags,
             py::object keywords, py::object persons, py::object metadata) {
            // All fields are read before the DAG is called, so a bad value in any of them raises
            // with nothing stored or staged.
            std::string text = arg_str(content, "content");
            hist::MemoryFields fields;
            // Reads Python lists and maps, so it has to stay outside the GIL-free section below.
            memory_fields(fields, memory_type, importance, tags, keywords, persons, metadata);
            // text and fields are handed over by move and are spent afterwards. The returned id
            // becomes a Python object after the GIL is taken again.
            return without_gil([&] { return d.add(std::move(text), std::move(fields)); });
          },
          "Store a memory as a blob and stage it for the next commit; returns its id.",
          py::arg("content"), py::arg("memory_type") = "episodic", py::arg("importance") = 0.5,
          py::arg("tags") = py::none(), py::arg("keywords") = py::none(), py::arg("persons") = py::none(),
          py::arg("metadata") = py::none())
      .def("status", [](const MemoryDAG& d) { return to_python(without_gil([&] { return d.status(); })); }, "The current agent's head and the memories staged for the next commit.")
      .def("reset", [](MemoryDAG& d) { without_gil([&] { d.reset(); }); }, "Drop the memories staged for the current agent's next commit.")
      .def(
          "commit",
          [](MemoryDAG& d, py::object message, py::object author) {
            std::string text = arg_str(message, "message");
            // Holds the author's text for the whole call, since commit gets just a view of it. The
            // test below asks whether a value is present, not whether it is empty, so an empty
            // optional is what None turns into.
            std::optional<std::string> by = arg_opt_str(author, "author");
            // With nothing staged for the agent this throws NothingToCommitError, which reaches
            // Python as the exception registered at the top.
            return without_gil([&] {
              return d.commit(text, by ? std::optional<std::string_view>(*by) : std::nullopt);
            });
          },
          "Commit the staged memories on the current agent's line; returns the new commit's id.",
          py::arg("message"), py::arg("author") = py::none())
      .def(
          "checkout",
          [](MemoryDAG& d, py::object sha) {
            std::string id = arg_str(sha, "sha");
            // to_python stays outside the lambda because it creates Python objects, which needs
            // the GIL; the checkout itself does not.
            return to_python(without_gil([&] { return d.checkout(id); }));
          },
          "Move the current agent's head to one of its commits.",
          py::arg("sha"))
      .def(
          "branch",
          [](MemoryDAG& d, py::object name, py::object from_sha) {
            std::string n = arg_str(name, "name");
            // None gives an empty optional, which the DAG reads as the current agent's head. The
            // string stays in this frame so that the view passed to branch remains valid.
            std::optional<std::string> from = arg_opt_str(from_sha, "from_sha");
            return without_gil([&] {
              return d.branch(n, from ? std::optional<std::string_view>(*from) : std::nullopt);
            });
          },
          "Create a branch at a commit (the current agent's head when from_sha is None); returns its commit id.",
          py::arg("name"), py::arg("from_sha") = py::none())
      .def(
          "checkout_branch",
          [](MemoryDAG& d, py::object name) {
            std::string n = arg_str(name, "name");
            // Takes a branch name, where checkout takes a commit id; both move the current agent's
            // head, so a later commit or log starts from there.
            return to_python(without_gil([&] { return d.checkout_branch(n); }));
          },
          "Move the current agent's head to the commit of a branch.",
          py::arg("name"))
      .def("list_branches",
           [](const MemoryDAG& d) { return to_python(without_gil([&] { return d.list_branches(); })); }, "The branches with their commit ids.")
      .def(
          "tag",
          [](MemoryDAG& d, py::object name, py::object sha, py::object message) {
            std::string n = arg_str(name, "name");
            // The commit and the note are optional independently of each other: a tag may have a
            // note and still point at the head, or name a commit and have no note.
            std::optional<std::string> id = arg_opt_str(sha, "sha");
            std::optional<std::string> note = arg_opt_str(message, "message");
            // The views point into id and note, which outlive the call because without_gil runs
            // the lambda before it returns.
            return without_gil([&] {
              return d.tag(n, id ? std::optional<std::string_view>(*id) : std::nullopt,
                           note ? std::optional<std::string_view>(*note) : std::nullopt);
            });
          },
          "Tag a commit (the current agent's head when None) with a name.",
          py::arg("name"), py::arg("sha") = py::none(), py::arg("message") = py::none())
      .def("list_tags", [](const MemoryDAG& d) { return to_python(without_gil([&] { return d.list_tags(); })); }, "The tags with their commit ids.")
      .def(
          "log",
          [](const MemoryDAG& d, py::object limit) {
            // The limit is passed on as converted, with no range check at this level; what a zero
            // or negative number means is up to the DAG.
            int64_t n = arg_int(limit, "limit");
            return to_python(without_gil([&] { return d.log(n); }));
          },
          "The current agent's newest commits, newest first, up to limit.",
          py::arg("limit") = 10)
      .def(
          "show",
          [](const MemoryDAG& d, py::object sha) {
            std::string id = arg_str(sha, "sha");
            return to_python(without_gil([&] { return d.show(id); }));
          },
          "A commit with its tree's entries.",
          py::arg("sha"))
      .def(
          "diff",
          [](const MemoryDAG& d, py::object sha_a, py::object sha_b) {
            // Both ids are converted before the history is read, and they keep the caller's order,
            // which tells the DAG which commit is which side of the comparison.
            std::string a = arg_str(sha_a, "sha_a");
            std::string b = arg_str(sha_b, "sha_b");
            return to_python(without_gil([&] { return d.diff(a, b); }));
          },
          "The memories added and removed between two commits.",
          py::arg("sha_a"), py::arg("sha_b"))
      .def(
          "export_state",
          [](const MemoryDAG& d, py::object sha) {
            std::optional<std::string> id = arg_opt_str(sha, "sha");
            // The whole export is gathered as C++ values without the GIL, and the Python maps are
            // built from it in one go afterwards.
            return to_python(without_gil([&] {
              return d.export_state(id ? std::optional<std::string_view>(*id) : std::nullopt);
            }));
          },
          "The memories of a commit (the current agent's newest when None).",
          py::arg("sha") = py::none())
      .def(
          "search",
          [](const MemoryDAG& d, py::object query, py::object memory_type, py::object limit) {
            std::string q = arg_str(query, "query");
            // None means no type is asked for, and the DAG receives an empty optional rather than
            // an empty text.
            std::optional<std::string> type = arg_opt_str(memory_type, "memory_type");
            int64_t n = arg_int(limit, "limit");
            // The search works on C++ copies of the query and type, so a long one does not hold up
            // other Python threads.
            return to_python(without_gil([&] {
              return d.search(q, type ? std::optional<std::string_view>(*type) : std::nullopt, n);
            }));
          },
          "The current agent's committed memories that contain the query, best first, up to limit.",
          py::arg("query"), py::arg("memory_type") = py::none(), py::arg("limit") = 10);
}

}  // namespace quarrin::bind::ostrel
