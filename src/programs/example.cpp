// quarrin_mcp.nimbrel.example: the walk-through of the memory engine. It drives
// the memory facade `LocalAPI` through eleven steps for one agent over the data
// folder "./.nimbrel_example" and prints what each step gets back.
//
// A compiled module cannot be run as a script, so loading it only prepares the
// search path and imports the facade; `main()` (also the console script
// `quarrin-example`) runs the walk. Nothing is caught: the first error ends
// the run with the host's own report, after the lines printed so far.
//
// Printed values follow the host's conventions throughout: a value "in text
// form", and every list or map, is the host's own str() of the object; cuts
// count code points and are always followed by "..."; scores are written
// fixed-point as format(x, ".Nf") writes them.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/pynum.h"
#include "programs/import_from.h"
#include "programs/program_module.h"

namespace py = pybind11;
using quarrin::programs::first_chars;
using quarrin::programs::truthy;
using quarrin::programs::write_line;

namespace {

namespace bind = quarrin::bind;

constexpr const char* kDataFolder = "./.nimbrel_example";
constexpr const char* kExportPath = "./.nimbrel_example/export.json";
constexpr const char* kAgentId = "demo-agent";
// The sample user of the walk-through: the one first name its memories and
// its closing key points speak of.
constexpr std::string_view kFirstName = "Maren";
constexpr const char* kRule = "============================================================";

// ---- Reading answers ---------------------------------------------------------

// answer[key]: the host's own look-up, so a missing key raises its KeyError.
py::object item(const py::handle& answer, const char* key) {
  return answer[py::str(key)];
}

// answer.get(key, fallback): for the keys the walk reads with a replacement.
py::object item_or(const py::handle& answer, const char* key, const py::object& fallback) {
  return answer.attr("get")(py::str(key), fallback);
}

// The first `n` elements of a sequence: the host's own slice of it.
py::object first(const py::handle& sequence, Py_ssize_t n) {
  return sequence[py::slice(0, n, 1)];
}

// ---- Text of printed values ----------------------------------------------------

// The value in text form (str(value)): a list or map in the host's notation.
py::str text_form(const py::handle& value) { return py::str(value); }

// The number of elements of a sequence, in text form.
py::str count_of(const py::handle& sequence) { return py::str(py::int_(py::len(sequence))); }

// `number` fixed-point with `digits` decimals, as format(number, ".Nf") writes
// it. A float or an int goes through the parity layer's rounding; any other
// object answers through its own __format__, which writes it or refuses it
// with the host's error.
py::str fixed(const py::handle& number, int digits) {
  double x;
  if (PyFloat_Check(number.ptr())) {
    x = PyFloat_AS_DOUBLE(number.ptr());
  } else if (PyLong_Check(number.ptr())) {
    x = PyLong_AsDouble(number.ptr());  // OverflowError past the float range, as the host
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    std::string spec = "." + std::to_string(digits) + "f";
    return py::str(py::module_::import("builtins").attr("format")(number, py::str(spec)));
  }
  return py::str(quarrin::pynum::format_fixed(x, digits));
}

// os.path.abspath(path): joined to the working directory and normalised,
// links not resolved.
py::object abspath(const py::object& path) {
  return py::module_::import("os").attr("path").attr("abspath")(path);
}

// ---- Printing ------------------------------------------------------------------

py::str as_text(const char* text) { return py::str(text); }
py::str as_text(const std::string& text) { return py::str(text); }
py::str as_text(const py::str& text) { return text; }

// Prints the parts joined into one line, written at once.
template <class... Parts>
void say(const Parts&... parts) {
  py::list pieces;
  (pieces.append(as_text(parts)), ...);
  write_line(py::str("").attr("join")(pieces));
}

// ---- The walk's fixed values ---------------------------------------------------

py::list str_list(std::initializer_list<std::string_view> items) {
  py::list out;
  for (std::string_view item : items) out.append(py::str(item.data(), item.size()));
  return out;
}

std::string with_name(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kFirstName) + std::string(after);
}

py::list sample_memories() {
  py::dict name;
  name["lossless_restatement"] = py::str(with_name("User's name is ", ""));
  name["keywords"] = str_list({"name", kFirstName, "identity"});
  name["persons"] = str_list({kFirstName});
  name["topic"] = py::str("personal");
  py::dict preference;
  preference["lossless_restatement"] =
      py::str(with_name("", " prefers Python over JavaScript for backend development"));
  preference["keywords"] = str_list({"Python", "JavaScript", "backend", "preference"});
  preference["topic"] = py::str("preferences");
  py::dict project;
  project["lossless_restatement"] =
      py::str(with_name("", " is building an AI context storage system called nimbrel"));
  project["keywords"] = str_list({"project", "nimbrel", "AI", "context", "storage"});
  project["topic"] = py::str("work");
  py::list memories;
  memories.append(name);
  memories.append(preference);
  memories.append(project);
  return memories;
}

py::list favourite_colour() {
  py::dict colour;
  colour["lossless_restatement"] = py::str("User's favorite color is blue");
  colour["keywords"] = str_list({"favorite", "color", "blue"});
  colour["topic"] = py::str("preferences");
  py::list memories;
  memories.append(colour);
  return memories;
}

// ---- Steps ---------------------------------------------------------------------

void step_session(const py::object& api, const py::str& agent) {
  say("\n1. Starting session...");
  py::object result = api.attr("session_start")(agent);
  say("   Session started: ", first_chars(item(result, "session_id"), 8, "session_id"), "...");
}

void step_add(const py::object& api, const py::str& agent) {
  say("\n2. Adding memories...");
  py::object result = api.attr("add_memory")(agent, sample_memories());
  say("   Added ", text_form(item(result, "count")), " memories");
  py::list ids;
  for (py::handle id : item(result, "entry_ids")) ids.append(first_chars(id, 8, "entry id"));
  say("   Entry IDs: ", text_form(ids));
}

void step_keyword_search(const py::object& api, const py::str& agent) {
  say("\n3. Searching memories...");
  py::object result = api.attr("search_memory")(agent, py::str("Python"));
  say("   Found ", text_form(item(result, "count")), " results for 'Python':");
  for (py::handle mem : first(item(result, "results"), 3)) {
    py::object content = item(mem, "lossless_restatement");
    if (!truthy(content)) content = item(mem, "content");
    py::str shown = first_chars(content, 60, "content");
    py::str score = fixed(item(mem, "score"), 2);
    say("      - ", shown, "... (score: ", score, ")");
  }
}

void step_auto_remember(const py::object& api, const py::str& agent) {
  say("\n4. Testing auto-remember...");
  for (const char* message : {"My birthday is March 15th", "I love coffee in the morning",
                              "Just a random comment about the weather"}) {
    py::str msg(message);
    py::object result = api.attr("auto_remember")(agent, msg);
    say("   '", first_chars(msg, 30, "message"), "...' -> ", text_form(item(result, "extracted_facts")),
        " facts extracted");
  }
}

py::list node_names(const py::object& listing) {
  py::list names;
  for (py::handle node : item(listing, "nodes")) names.append(item(node, "name"));
  return names;
}

void step_folders(const py::object& api, const py::str& agent) {
  say("\n5. Browsing virtual file system...");
  py::object root = api.attr("list_dir")(agent, py::str(""));
  say("   Root folders: ", text_form(node_names(root)));
  py::object context = api.attr("list_dir")(agent, py::str("context"));
  say("   Context types: ", text_form(node_names(context)));
  py::object semantic = api.attr("list_dir")(agent, py::str("context/semantic"));
  say("   Semantic memories: ", count_of(item(semantic, "nodes")), " files");
}

void step_stats(const py::object& api, const py::str& agent) {
  say("\n6. Getting agent statistics...");
  py::object stats = api.attr("get_agent_stats")(agent);
  py::object memories = item(stats, "memories");
  say("   Total memories: ", text_form(item(memories, "total")));
  say("   - Episodic: ", text_form(item(memories, "episodic")));
  say("   - Semantic: ", text_form(item(memories, "semantic")));
  say("   - Procedural: ", text_form(item(memories, "procedural")));
  say("   Documents: ", text_form(item(stats, "documents")));
  say("   Checkpoints: ", text_form(item(stats, "checkpoints")));
}

void step_version_control(const py::object& api, const py::str& agent) {
  say("\n7. Testing version control...");
  // A false commit answer means nothing was committed: no line, no error.
  py::object commit_sha = api.attr("commit")(agent, py::str("Initial memory load"));
  if (truthy(commit_sha)) say("   Committed: ", first_chars(commit_sha, 8, "commit id"));
  api.attr("add_memory")(agent, favourite_colour());
  py::object commit_sha_2 = api.attr("commit")(agent, py::str("Added favorite color"));
  if (truthy(commit_sha_2)) say("   Second commit: ", first_chars(commit_sha_2, 8, "commit id"));
  py::object history = api.attr("history")(agent, py::arg("limit") = 5);
  say("   History (", count_of(history), " commits):");
  for (py::handle h : history) {
    py::str sha = first_chars(item(h, "sha"), 8, "sha");
    say("      - ", sha, ": ", text_form(item(h, "message")));
  }
}

// The Found line and the first three results of a vector search; `score_key`
// is the search's own score, taken when present and not zero.
void print_vector_results(const py::object& result, const char* score_key) {
  py::str count = text_form(item(result, "count"));
  say("       Found: ", count, " results (type: ",
      text_form(item_or(result, "search_type", py::str("fallback"))), ")");
  for (py::handle mem : first(item(result, "results"), 3)) {
    py::object content = item_or(mem, "lossless_restatement", py::none());
    if (!truthy(content)) content = item_or(mem, "content", py::str(""));
    py::object score = item_or(mem, score_key, py::none());
    if (!truthy(score)) score = item_or(mem, "score", py::int_(0));
    py::str shown_score = fixed(score, 3);
    say("         - [", shown_score, "] ", first_chars(content, 50, "content"), "...");
  }
}

void step_vector_search(const py::object& api, const py::str& agent) {
  say("\n8. Testing Vector Search...");
  api.attr("enable_vectors")(py::bool_(true));

  say("\n   8a. Hybrid Search (semantic + keyword):");
  py::object hybrid = api.attr("hybrid_search")(agent, py::str("user preferences programming"));
  say("       Query: 'user preferences programming'");
  print_vector_results(hybrid, "hybrid_score");

  say("\n   8b. Semantic Search (vector similarity):");
  py::object semantic = api.attr("semantic_search")(agent, py::str("what does the user enjoy"));
  say("       Query: 'what does the user enjoy'");
  print_vector_results(semantic, "semantic_score");

  say("\n   8c. Vector Storage Stats:");
  py::object stats = api.attr("get_vector_stats")(agent);
  say("       Vectors stored: ", text_form(item_or(stats, "vector_count", py::int_(0))));
  say("       Dimension: ", text_form(item_or(stats, "dimension", py::str("N/A"))));
  say("       Cache size: ", text_form(item_or(stats, "cache_size", py::int_(0))));

  say("\n   8d. Context-Aware Answer:");
  py::object answer =
      api.attr("get_context_answer")(agent, py::str("What does user loves to have in morning?"));
  say("       Query: 'What does user loves to have in morning?'");
  say("       Sources found: ", text_form(item(answer, "source_count")));
  for (py::handle src : first(item(answer, "sources"), 3)) {
    say("         - ", first_chars(item(src, "content"), 50, "content"), "...");
  }
}

void step_summary(const py::object& api, const py::str& agent) {
  say("\n9. Getting memory summary...");
  py::object result = api.attr("memory_summary")(agent);
  say("   Topics: ", text_form(item(result, "topics")));
  say("   Total memories: ", text_form(item(result, "total_memories")));
}

// Writes the export as the host's json.dump(backup, f, indent=2) would, but
// into a temporary file renamed over the old export: a failure part way
// leaves the previous export whole instead of half a file.
void write_export(const py::object& backup) {
  quarrin::json::Value document = bind::from_python(backup, /*text_fallback=*/false);
  bind::without_gil([&] { quarrin::files::write_file_atomic(kExportPath, quarrin::json::dump_indented(document)); });
}

void step_export(const py::object& api, const py::str& agent) {
  say("\n10. Exporting memories...");
  py::object backup = api.attr("export_memories")(agent);
  say("   Exported ", count_of(item_or(backup, "memories", py::list())), " memories");
  say("   Export version: ", text_form(item_or(backup, "version", py::str("unknown"))));
  write_export(backup);
  say("   Saved to: ", kExportPath);
}

void step_end(const py::object& api, const py::str& agent) {
  say("\n11. Ending session...");
  py::list key_points = str_list({with_name("User's name is ", ""), "Prefers Python for backend",
                                  "Building nimbrel project"});
  py::object result =
      api.attr("session_end")(agent, py::arg("conversation_summary") = "Demo session showing all Nimbrel features",
                              py::arg("key_points") = key_points);
  say("   Session ended, checkpoint created: ", text_form(item(result, "checkpoint_created")));
}

// `name` as the module's code would see it: its global, else a builtin.
py::object global(const py::dict& globals, const char* name) {
  if (globals.contains(name)) return globals[name];
  py::object builtins = py::module_::import("builtins");
  if (py::hasattr(builtins, name)) return builtins.attr(name);
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  throw py::error_already_set();
}

void run_walk(const py::dict& globals) {
  say(kRule);
  say("Nimbrel Local - Example Usage");
  say(kRule);

  // Looked up now, not at load: a caller may put another facade in its place.
  py::object api = global(globals, "LocalAPI")(py::str(kDataFolder));
  py::str agent(kAgentId);

  step_session(api, agent);
  step_add(api, agent);
  step_keyword_search(api, agent);
  step_auto_remember(api, agent);
  step_folders(api, agent);
  step_stats(api, agent);
  step_version_control(api, agent);
  step_vector_search(api, agent);
  step_summary(api, agent);
  step_export(api, agent);
  step_end(api, agent);

  say(std::string("\n") + kRule);
  say("Demo Complete!");
  say(kRule);
  say("\nData stored in: ", py::str(abspath(py::str(kDataFolder))));
  say("\nYou can now:");
  say("  - Browse the JSON files to see stored data");
  say("  - Explore .nimbrel/ for version control objects");
  say("  - Run this script again to see persistence");
}

// The folder that holds the memory package: the parent of this module's own
// folder, from the absolute form of its file's path.
py::object package_parent(const py::module_& m) {
  py::object dirname = py::module_::import("os").attr("path").attr("dirname");
  return dirname(dirname(abspath(m.attr("__file__"))));
}

}  // namespace

QUARRIN_PROGRAM_MODULE(example,
                       "\nNimbrel Local - Example Usage\n\n"
                       "This script demonstrates the core features of the local AI context storage "
                       "system.") {
  // The memory package is reached by its bare name `nimbrel` from here on; the
  // entry stays first on the search path for the rest of the process.
  py::module_::import("sys").attr("path").attr("insert")(0, package_parent(m));
  quarrin::programs::import_from(m, "nimbrel.api", {"LocalAPI"});

  py::dict globals = m.attr("__dict__");
  m.def(
      "main", [globals]() { run_walk(globals); },
      "Runs the walk-through: the banner, the eleven steps over the data folder "
      "\"./.nimbrel_example\" for the agent \"demo-agent\", and the closing lines. The first "
      "error ends the run and is raised to the caller.");
  // A compiled module is never the program's main module, so loading it runs
  // no step: the console script quarrin-example calls main().
}
