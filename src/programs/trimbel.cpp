// quarrin_mcp.nimbrel.trimbel: the vector-storage self-check. main() stores
// five sample memories about one made-up user in a test folder of the working
// directory, runs keyword and hybrid searches over them, prints the vector
// statistics and offers to remove the folder. Loading the module only makes
// the memory package importable by its bare name and imports the storage
// class from it.
//
// The storage class, the agent id and the test functions are read from the
// module at call time, as a script reads its globals, so a caller can hand
// the checks a storage of its own.
#include <pybind11/pybind11.h>

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/pynum.h"
#include "common/pystr.h"
#include "programs/program_module.h"

namespace py = pybind11;
using quarrin::programs::write_line;

// The made-up user of the samples and queries: one first name and one
// company name, the same in every text that holds them.
#define TRIMBEL_FIRST_NAME "Talvi"
#define TRIMBEL_COMPANY "Orvanto"

namespace {

constexpr const char* kAgentId = "test-vector-agent";
// The store's root and the clean-up's target: the clean-up must remove
// exactly the folder the store writes.
constexpr const char* kTestFolder = "./.nimbrel_test_data";
constexpr int kTopK = 3;
constexpr std::size_t kRestatementChars = 50;
constexpr std::size_t kIdChars = 8;
constexpr int kScoreDecimals = 3;

struct Sample {
  const char* content;
  const char* lossless_restatement;
  std::array<const char*, 4> keywords;  // unused slots are null
  const char* topic;
};

constexpr std::array<Sample, 5> kSamples = {{
    {"User's name is " TRIMBEL_FIRST_NAME, "The user introduced themselves as " TRIMBEL_FIRST_NAME,
     {"name", TRIMBEL_FIRST_NAME, "introduction", nullptr}, "personal information"},
    {"User likes Python programming", TRIMBEL_FIRST_NAME " expressed that she enjoys programming in Python",
     {"Python", "programming", "preferences", nullptr}, "technical preferences"},
    {"User's favorite color is blue", TRIMBEL_FIRST_NAME " mentioned that her favorite color is blue",
     {"color", "blue", "favorite", "preferences"}, "personal preferences"},
    {"User works at " TRIMBEL_COMPANY,
     TRIMBEL_FIRST_NAME " works as a software engineer at " TRIMBEL_COMPANY " company",
     {"work", TRIMBEL_COMPANY, "software engineer", "job"}, "employment"},
    {"User prefers dark mode", TRIMBEL_FIRST_NAME " prefers using dark mode theme in applications",
     {"dark mode", "theme", "preferences", "UI"}, "UI preferences"},
}};

constexpr std::array<const char*, 4> kKeywordQueries = {
    "Python programming", "What is " TRIMBEL_FIRST_NAME "'s favorite color?", "dark mode preferences",
    "Where does " TRIMBEL_FIRST_NAME " work?"};

constexpr std::array<const char*, 4> kHybridQueries = {
    "user's programming language preference", "personal details about the user", "what theme does the user like",
    "employment information"};

constexpr const char* kHybridHint =
    "    (Hybrid search may need the optional array-math library and a reachable embedding API)";

// ---- Output -------------------------------------------------------------------

// Prints `text` as one line; a text that begins with a line break first
// prints an empty line, so each line is its own write.
void say(const py::str& text) {
  py::str newline("\n");
  if (text.attr("startswith")(newline).cast<bool>()) {
    write_line(py::str(""));
    write_line(text[py::slice(1, std::nullopt, std::nullopt)]);
  } else {
    write_line(text);
  }
}

void say(const char* text) { say(py::str(text)); }

// The host's str.format, so every value shows in the host's own text form.
template <class... Args>
py::str fmt(const char* pattern, Args&&... args) {
  return py::str(pattern).format(std::forward<Args>(args)...);
}

void banner(const char* title) {
  const py::str rule(std::string(60, '='));
  say("");
  say(rule);
  say(title);
  say(rule);
}

// ---- Values read from the store's answers ----------------------------------------

[[noreturn]] void raise_type_error(const char* what, const char* expected, const py::handle& value) {
  PyErr_Format(PyExc_TypeError, "%s must be %s, not %s", what, expected, Py_TYPE(value.ptr())->tp_name);
  throw py::error_already_set();
}

// The first `n` characters (code points) of a text value.
py::str first_chars(const py::handle& value, std::size_t n, const char* what) {
  if (!PyUnicode_Check(value.ptr())) raise_type_error(what, "str", value);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  std::string_view cut = quarrin::pystr::prefix(std::string_view(utf8, static_cast<std::size_t>(size)), n);
  return py::str(cut.data(), cut.size());
}

// A score with exactly three decimals, as the host's format(x, ".3f"): any
// real number (OverflowError for an int beyond a double).
py::str score_text(const py::handle& value, const char* what) {
  double x = PyFloat_AsDouble(value.ptr());
  if (x == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    raise_type_error(what, "a number", value);
  }
  return py::str(quarrin::pynum::format_fixed(x, kScoreDecimals));
}

bool truthy(const py::handle& value) {
  int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

// hit.get(key, default): a key the hit lacks reads as its default.
py::object field(const py::handle& hit, const char* key, const py::object& fallback) {
  return hit.attr("get")(key, fallback);
}

// ---- Error guards -------------------------------------------------------------------

// An ordinary error, which the guards report; an interruption or an exit
// request passes through them.
bool is_ordinary(py::error_already_set& error) { return error.matches(PyExc_Exception); }

// The error's exception object with its call trace attached, as an except
// clause of the host's would hold it.
py::object caught(py::error_already_set& error) {
  py::object value = error.value();
  if (error.trace() && PyException_SetTraceback(value.ptr(), error.trace().ptr()) < 0) {
    throw py::error_already_set();
  }
  return value;
}

// Makes `earlier` the context of `later`, as the host does for an error raised
// while another is being handled.
void chain(py::error_already_set& later, py::error_already_set& earlier) {
  py::object context = caught(earlier);
  if (context.is(later.value())) return;
  PyException_SetContext(later.value().ptr(), context.release().ptr());  // steals the reference
}

// ---- The four tests and the clean-up -----------------------------------------------

py::object test_dravik_with_vectors(const py::module_& m) {
  banner("Test 1: Memory Store with Vector Search");
  py::object store = m.attr("LocalDravik")(py::arg("root_path") = kTestFolder, py::arg("enable_vectors") = true);
  say("\u2713 Memory store created");
  say(fmt("  Root path: {}", store.attr("root_path")));
  say(fmt("  Vectors enabled: {}", store.attr("enable_vectors")));
  say(fmt("\n  Adding {} test memories...", kSamples.size()));
  py::object agent_id = m.attr("TEST_AGENT_ID");
  for (const Sample& sample : kSamples) {
    py::list keywords;
    for (const char* keyword : sample.keywords) {
      if (keyword != nullptr) keywords.append(keyword);
    }
    py::object entry_id = store.attr("add_memory")(
        py::arg("agent_id") = agent_id, py::arg("content") = sample.content,
        py::arg("lossless_restatement") = sample.lossless_restatement, py::arg("keywords") = keywords,
        py::arg("topic") = sample.topic);
    say(fmt("  \u2713 Added: {}... - {}", first_chars(entry_id, kIdChars, "memory id"), sample.topic));
  }
  return store;
}

void test_keyword_search(const py::module_& m, const py::object& store) {
  banner("Test 2: Keyword Search");
  for (const char* query : kKeywordQueries) {
    say(fmt("\n  Query: '{}'", query));
    py::object results = store.attr("search_memory")(m.attr("TEST_AGENT_ID"), query, py::arg("top_k") = kTopK);
    if (!truthy(results)) {
      say("    No results found");
      continue;
    }
    int position = 1;
    for (py::handle hit : results) {
      py::str content = first_chars(field(hit, "lossless_restatement", py::str("")), kRestatementChars,
                                    "lossless_restatement");
      py::object score = field(hit, "score", py::int_(0));
      say(fmt("    {}. [{}] {}...", position++, score_text(score, "score"), content));
    }
  }
}

void print_hybrid_hits(const py::object& results) {
  if (!truthy(results)) {
    say("    No results found");
    return;
  }
  int position = 1;
  for (py::handle hit : results) {
    py::str content =
        first_chars(field(hit, "lossless_restatement", py::str("")), kRestatementChars, "lossless_restatement");
    py::object hybrid = field(hit, "hybrid_score", py::int_(0));
    py::object semantic = field(hit, "semantic_score", py::int_(0));
    py::object keyword = field(hit, "keyword_score", py::int_(0));
    if (truthy(hybrid)) {
      say(fmt("    {}. [H:{} S:{} K:{}] {}...", position++, score_text(hybrid, "hybrid_score"),
              score_text(semantic, "semantic_score"), score_text(keyword, "keyword_score"), content));
    } else {
      // The store's keyword fallback answers hits without a hybrid score.
      py::object score = field(hit, "score", py::int_(0));
      say(fmt("    {}. [score:{}] {}... (keyword fallback)", position++, score_text(score, "score"), content));
    }
  }
}

void test_hybrid_search(const py::module_& m, const py::object& store) {
  banner("Test 3: Hybrid Search (Semantic + Keyword)");
  for (const char* query : kHybridQueries) {
    say(fmt("\n  Query: '{}'", query));
    try {
      print_hybrid_hits(
          store.attr("hybrid_search_memory")(m.attr("TEST_AGENT_ID"), query, py::arg("top_k") = kTopK));
    } catch (py::error_already_set& error) {
      if (!is_ordinary(error)) throw;
      // The lines already printed for this query stay; the next query runs.
      say(fmt("    Error: {}", error.value()));
      say(kHybridHint);
    }
  }
}

void test_vector_stats(const py::module_& m, const py::object& store) {
  banner("Test 4: Vector Statistics");
  try {
    py::object stats = store.attr("get_vector_stats")(m.attr("TEST_AGENT_ID"));
    say(fmt("  Vector stats: {}", stats));
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    say(fmt("  Error getting stats: {}", error.value()));
  }
}

// The host's shutil.rmtree refuses a symbolic link at the folder's place with
// an OSError and removes links below it as links: a link never leads the
// removal into a folder outside the test data.
void cleanup_test_data() {
  py::object exists = py::module_::import("os").attr("path").attr("exists");
  if (!truthy(exists(kTestFolder))) return;
  py::module_::import("shutil").attr("rmtree")(kTestFolder);
  say("\n\u2713 Test data cleaned up");
}

// The note, the prompt and, on "y", the clean-up. End of input raises EOFError.
void offer_cleanup(const py::module_& m) {
  say("\n[Note: Test data is in .nimbrel_test_data/]");
  py::object out = py::module_::import("sys").attr("stdout");
  if (!out.is_none()) out.attr("write")("Clean up test data? (y/n): ");
  py::object answer = py::module_::import("builtins").attr("input")();
  if (answer.attr("strip")().attr("lower")().equal(py::str("y"))) m.attr("cleanup_test_data")();
}

void run_tests(const py::module_& m) {
  try {
    py::object store = m.attr("test_dravik_with_vectors")();
    m.attr("test_keyword_search")(store);
    m.attr("test_hybrid_search")(store);
    m.attr("test_vector_stats")(store);
    banner("  All tests completed!");
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    // The remaining tests are skipped; the run still ends with the prompt.
    try {
      say(fmt("\n\u2717 Test failed with error: {}", error.value()));
      py::module_::import("traceback").attr("print_exception")(caught(error));
    } catch (py::error_already_set& later) {
      chain(later, error);
      throw;
    }
  }
}

void run_main(const py::module_& m) {
  banner("  Nimbrel Local - Vector Storage Engine Tests");
  try {
    run_tests(m);
  } catch (py::error_already_set& ending) {
    // An interruption, or an error while reporting a failure: the prompt
    // still comes, then that error ends the program.
    try {
      offer_cleanup(m);
    } catch (py::error_already_set& later) {
      chain(later, ending);
      throw;
    }
    throw;
  }
  offer_cleanup(m);
}

// `from nimbrel import LocalDravik`, which reports a missing name as an ImportError.
py::object import_storage_class() {
  py::object package = py::module_::import("nimbrel");
  if (PyObject* found = PyObject_GetAttrString(package.ptr(), "LocalDravik")) {
    return py::reinterpret_steal<py::object>(found);
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  py::object name = py::getattr(package, "__name__", py::str("nimbrel"));
  PyErr_Format(PyExc_ImportError, "cannot import name 'LocalDravik' from %R", name.ptr());
  throw py::error_already_set();
}

}  // namespace

QUARRIN_PROGRAM_MODULE(trimbel,
                       "Vector-storage self-check: stores sample memories with vectors enabled, runs keyword "
                       "and hybrid searches over them and prints the vector statistics. Run it with main().") {
  // The memory package becomes importable by its bare name: the folder that
  // holds it goes first on the search path, unless it is there already.
  py::object os_path = py::module_::import("os").attr("path");
  py::object nimbrel_path = os_path.attr("dirname")(os_path.attr("abspath")(m.attr("__file__")));
  m.attr("nimbrel_path") = nimbrel_path;
  py::object package_root = os_path.attr("dirname")(nimbrel_path);
  py::object search_path = py::module_::import("sys").attr("path");
  if (!search_path.contains(package_root)) search_path.attr("insert")(0, package_root);
  m.attr("LocalDravik") = import_storage_class();
  m.attr("TEST_AGENT_ID") = kAgentId;

  // Each function's documentation is its own text alone; the text signature
  // ahead of "--" gives the host its parameters.
  py::options options;
  options.disable_function_signatures();
  m.def(
      "test_dravik_with_vectors", [m]() { return test_dravik_with_vectors(m); },
      "test_dravik_with_vectors()\n--\n\nTest the memory store with vector search capabilities.");
  m.def(
      "test_keyword_search", [m](const py::object& store) { test_keyword_search(m, store); }, py::arg("store"),
      "test_keyword_search(store)\n--\n\nTest keyword-based search.");
  m.def(
      "test_hybrid_search", [m](const py::object& store) { test_hybrid_search(m, store); }, py::arg("store"),
      "test_hybrid_search(store)\n--\n\nTest hybrid search combining semantic and keyword.");
  m.def(
      "test_vector_stats", [m](const py::object& store) { test_vector_stats(m, store); }, py::arg("store"),
      "test_vector_stats(store)\n--\n\nTest vector statistics.");
  m.def("cleanup_test_data", &cleanup_test_data, "cleanup_test_data()\n--\n\nClean up test data.");
  m.def(
      "main", [m]() { run_main(m); },
      "main()\n--\n\nRun the four tests in order, then offer to remove the test data.");
}

#undef TRIMBEL_FIRST_NAME
#undef TRIMBEL_COMPANY
