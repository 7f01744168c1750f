// quarrin_mcp.nimbrel.sorvik: a self-check of memory search. It stores four
// sample memories for the agent "test" in a fresh data folder through the
// memory facade `LocalAPI`, runs five searches, prints every hit with its
// score and removes the folder again. Loading the module runs the whole check,
// whether it is imported or run; nothing is caught, so the first error ends the
// run with the host's own report and leaves the data folder for the next run
// to remove.
//
// Removals go through the host's shutil.rmtree, which never follows a symbolic
// link: a link in the data folder's place is refused with an OSError (its
// target is some other folder of the user), and links below the folder are
// removed as links.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "bindings/support/py_json.h"
#include "common/pystr.h"
#include "programs/program_module.h"

namespace py = pybind11;
using quarrin::programs::write_line;

namespace {

constexpr const char* kDataFolder = "./.nimbrel_search_test";
constexpr const char* kAgentId = "test";
constexpr const char* kRule = "============================================================";
// A hit's text is cut to this many code points.
constexpr std::size_t kShownCodePoints = 50;

struct SampleMemory {
  const char* lossless_restatement;
  std::initializer_list<const char*> keywords;
  const char* topic;
};

const SampleMemory kSamples[] = {
    {"I love coffee in the morning", {"coffee", "morning", "preference", "beverage"}, "preferences"},
    {"Alex is building an AI context storage system called nimbrel", {"project", "nimbrel", "AI", "storage"},
     "work"},
    {"User prefers Python over JavaScript for backend development",
     {"Python", "JavaScript", "programming", "backend"},
     "preferences"},
    {"The user's favorite color is blue", {"color", "blue", "favorite"}, "preferences"},
};

struct Search {
  const char* header;
  const char* query;
};

// The third header names the question a user would ask; the query sent is
// the keywords that answer it.
const Search kSearches[] = {
    {"1. Query: 'What does user love to have in morning?'", "What does user love to have in morning?"},
    {"2. Query: 'coffee morning'", "coffee morning"},
    {"3. Query: 'What is the user building?'", "building project nimbrel"},
    {"4. Query: 'Python programming'", "Python programming"},
    {"5. Query: 'favorite color'", "favorite color"},
};

// A `MemoryInput` map that sets only the text, its keywords and its topic.
py::dict memory_input(const SampleMemory& sample) {
  py::list keywords;
  for (const char* keyword : sample.keywords) keywords.append(py::str(keyword));
  py::dict memory;
  memory["lossless_restatement"] = py::str(sample.lossless_restatement);
  memory["keywords"] = keywords;
  memory["topic"] = py::str(sample.topic);
  return memory;
}

// The first code points of a hit's text (all of it when shorter); anything
// but a str is refused with a TypeError.
py::str shown_text(const py::handle& text) {
  std::string_view utf8 = quarrin::bind::str_view(text, "lossless_restatement");
  return quarrin::bind::str_from_utf8(quarrin::pystr::prefix(utf8, kShownCodePoints));
}

void print_search(const py::object& api, const Search& search) {
  write_line(py::str("\n") + py::str(search.header));
  py::object answer = api.attr("search_memory")(kAgentId, search.query);
  // answer[key]: the host's own look-up, so a missing key raises its KeyError.
  write_line(py::str("   Results: ") + py::str(answer[py::str("count")]));
  for (py::handle hit : answer[py::str("results")]) {
    py::str text = shown_text(hit[py::str("lossless_restatement")]);
    py::str score(hit[py::str("score")]);
    write_line(py::str("   - {}... (score: {})").format(text, score));
  }
}

// The host's shutil.rmtree of the data folder.
void remove_data_folder() { py::module_::import("shutil").attr("rmtree")(kDataFolder); }

}  // namespace

QUARRIN_PROGRAM_MODULE(sorvik,
                       "Self-check of memory search: stores four sample memories in "
                       "\"./.nimbrel_search_test\", runs five searches, prints every hit with its score "
                       "and removes the folder again. Loading the module runs the check.") {
  // The folder of this file is the memory package; its parent holds it, so
  // the package's bare name `nimbrel` can be imported from there.
  py::object os_path = py::module_::import("os").attr("path");
  py::object here = os_path.attr("abspath")(m.attr("__file__"));
  py::object package_root = os_path.attr("dirname")(os_path.attr("dirname")(here));
  py::module_::import("sys").attr("path").attr("insert")(0, package_root);

  py::object local_api = py::module_::import("nimbrel.api").attr("LocalAPI");
  m.attr("LocalAPI") = local_api;

  // Every run starts from an empty store, also after a run that was killed.
  if (py::cast<bool>(os_path.attr("exists")(kDataFolder))) remove_data_folder();
  py::object api = local_api(kDataFolder);

  write_line(py::str("Adding test memories..."));
  for (const SampleMemory& sample : kSamples) {
    py::list memories;
    memories.append(memory_input(sample));
    api.attr("add_memory")(kAgentId, memories);
  }

  write_line(py::str(kRule));
  write_line(py::str("Search Tests"));
  write_line(py::str(kRule));
  for (const Search& search : kSearches) print_search(api, search);

  write_line(py::str("\n") + py::str(kRule));
  write_line(py::str("Search tests complete!"));

  // Not tested for first: a folder that went missing is an error of the run.
  remove_data_folder();
}
