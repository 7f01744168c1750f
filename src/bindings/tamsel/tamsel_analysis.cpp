// Tamsel: the analyses that read what is indexed (summaries, the dependency
// graph, usage analysis, the import-cycle check).
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/context_summary.h"
#include "code/tamsel/cycle_check.h"
#include "code/tamsel/dependency_graph.h"
#include "code/tamsel/tamsel_indexing.h"
#include "code/tamsel/usage_analysis.h"

namespace quarrin::bind::tamsel {

namespace {

// file_paths: exactly a list; its items are taken as they are and refused
// by the operation when it reaches one that is not text.
std::vector<code::GraphPath> need_graph_paths(py::handle value) {
  // PyList_Check lets a subclass of list through; a tuple or a generator is refused here, before
  // any item is looked at.
  if (!PyList_Check(value.ptr())) throw_type_error("file_paths", "list", value);
  std::vector<code::GraphPath> out;
  py::list items = py::reinterpret_borrow<py::list>(value);
  for (py::handle item : items) {
    // The flag tells the operation how to read the string beside it: true for a path, false for
    // the name of the type found instead. For ["a.py", 3] the result is {true, "a.py"} and then a
    // false entry naming the type of 3. No Python object is kept, so the operation can walk the
    // paths without the GIL.
    if (PyUnicode_Check(item.ptr())) {
      out.push_back({true, arg_str(item, "file_paths")});
    } else {
      out.push_back({false, type_name(item)});
    }
  }
  return out;
}

// The report with "functions_unused" holding the very dicts of
// "functions_defined".
py::object usage_answer(const code::UsageAnalysis& report) {
  // An error report is answered alone; the other fields are then not looked at.
  if (!report.error.is_null()) return to_python(report.error);
  // Converted once and then shared, since a second conversion would make equal but separate dicts.
  py::list defined = to_python(report.functions_defined);
  py::list unused;
  // The report lists unused functions as positions in functions_defined, so the Python list must
  // keep that order and length. With three functions defined and unused holding 0 and 2, this
  // appends the first and third dicts themselves, and a change the host makes to one shows in both
  // lists.
  for (size_t i : report.unused) unused.append(defined[i]);
  py::dict out;
  out["functions_defined"] = defined;
  out["functions_used_externally"] = to_python(report.functions_used_externally);
  out["functions_unused"] = unused;
  out["parameters_unused"] = to_python(report.parameters_unused);
  return out;
}

}  // namespace

// The operations here share one shape: arguments are copied into C++ values while the GIL is held,
// run_core does the work without it, and the answer becomes Python objects only after run_core has
// returned and the GIL is held again. Moving a conversion inside the run_core lambda would touch
// Python objects without the GIL.
void init_analysis(TamselClass& cls) {
  cls.def(
      "dependency_graph",
      [](TamselBox& t, py::object agent_id, py::object file_paths, py::object depth) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::vector<code::GraphPath> paths = need_graph_paths(file_paths);
        // Only "more than one" matters: depths of 1, 0 or -3 give false, 2 and 50 both give true.
        // Clamping first keeps a depth past 64 bits on the right side of the comparison.
        const bool transitive = clamp_count(need_integer(depth, "depth")) > 1;
        return to_python(run_core([&] { return code::dependency_graph(t.core->store(), agent, paths, transitive); }));
      },
      py::arg("agent_id"), py::arg("file_paths"), py::arg("depth") = 1,
      "The import and call graph of up to ten of agent `agent_id`'s indexed files `file_paths` (a list): "
      "{\"status\": \"ok\", \"results\": {path as passed: report}}, each report with the file's imports, its "
      "importers, the calls it makes and receives, its external packages, its functions nobody calls and a "
      "summary line; a `depth` of 2 or more adds one level of \"transitive_imports\". More than ten paths "
      "answer an error before anything is read.");

  cls.def(
      "summarize_context",
      [](TamselBox& t, py::object agent_id, py::object file_path, py::object verbosity) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string path = arg_path(file_path, "file_path");
        const std::string form = need_text(verbosity, "verbosity");
        // The lambda captures by reference, which holds because run_core finishes before these
        // locals go away.
        return to_python(run_core([&] {
          const code::Tamsel& core = *t.core;
          // The last argument is a callback through which the summary can have the file indexed.
          // It runs inside run_core, so without the GIL, and the chunker takes the GIL back for
          // itself when it is needed.
          return code::summarize_context(core.store(), agent, path, form, [&](const std::string& normalized) {
            // The null chunks pointer means no chunks are given, so the file is read and chunked
            // by the core. The answer is dropped, as the callback returns nothing.
            code::ingest_file(core, agent, normalized, nullptr);
          });
        }));
      },
      py::arg("agent_id"), py::arg("file_path"), py::arg("verbosity") = "brief",
      "A compact description of agent `agent_id`'s cached file `file_path`, indexed first when it is not "
      "cached or stale and exists: `verbosity` \"brief\" (one line of chunk counts and key names), "
      "\"detailed\" (every chunk) or any other text for the normal form (code flow and freshness).");

  cls.def(
      "usage_analysis",
      [](TamselBox& t, py::object agent_id, py::object file_path) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string path = arg_path(file_path, "file_path");
        // usage_answer builds Python lists and dicts, so it stays outside the lambda and gets the
        // finished report.
        return usage_answer(run_core([&] { return code::usage_analysis(t.core->store(), agent, path); }));
      },
      py::arg("agent_id"), py::arg("file_path"),
      "Analyze code usage within a file: defined vs used functions, unused params.\n\n"
      "For agent `agent_id`'s indexed file `file_path`: \"functions_defined\", \"functions_used_externally\", "
      "\"functions_unused\" and \"parameters_unused\"; an error answer when the file is not indexed.");

  cls.def(
      "circular_dependency_check",
      [](TamselBox& t, py::object agent_id) {
        const std::string agent = need_text(agent_id, "agent_id");
        return to_python(run_core([&] { return code::circular_dependency_check(t.core->store(), agent); }));
      },
      py::arg("agent_id"),
      "Check for circular dependencies in the indexed codebase.\n\n"
      "Over all of agent `agent_id`'s indexed files: \"has_circular_deps\", \"cycles_found\" (each cycle closed "
      "by its first module again), \"graph_type\" (\"DCG\" or \"DAG\") and \"module_count\".");
}

}  // namespace quarrin::bind::tamsel
