// Conversions between Python maps and the retriever's entries.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings/hurlen/hurlen_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"
#include "memory/hurlen/query_analysis.h"

namespace quarrin::bind {

using hurlen::EntryFacts;
using hurlen::ScoredEntry;

namespace {

// The entry's time: "created_at" when truthy, else "timestamp"; only a
// non-empty text counts.
// A text that cannot be encoded (a lone surrogate) is no readable time.
std::optional<std::string_view> stamp_of(PyObject* dict) {
  PyObject* stamp = dict_get(dict, "created_at");
  // The fallback depends on truth, not on type: an empty or None "created_at" moves on to
  // "timestamp", but a truthy number such as 1700000000 stays chosen and is then rejected as not
  // being text, without a look at "timestamp".
  if (stamp == nullptr || !arg_truth(stamp)) stamp = dict_get(dict, "timestamp");
  if (stamp == nullptr || !PyUnicode_Check(stamp) || PyUnicode_GET_LENGTH(stamp) == 0) return std::nullopt;
  Py_ssize_t size = 0;
  // The bytes belong to the str object, so the returned view is valid only while that object
  // lives. A caller that needs the time for longer must copy it.
  const char* utf8 = PyUnicode_AsUTF8AndSize(stamp, &size);
  if (utf8 == nullptr) {
    // The failed encoding leaves a Python error pending; if it were not cleared, it would surface
    // at some later, unrelated call.
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(utf8, static_cast<size_t>(size));
}

}  // namespace

// Turns the caller's dicts into native entries that refer back to them by index. The returned
// PyEntries holds the dicts and the kept texts, so it has to live as long as its entries are in
// use.
PyEntries entries_of(py::handle results, const char* name) {
  py::list list = arg_list(results, name);
  PyEntries out;
  // The tuple holds its own reference to each dict and has a fixed length, so the indices stay
  // right even if the caller changes the list later.
  out.list = py::reinterpret_steal<py::tuple>(PySequence_Tuple(list.ptr()));
  if (!out.list) throw py::error_already_set();
  out.entries.resize(out.list.size());
  for (size_t i = 0; i < out.entries.size(); ++i) {
    PyObject* m = PyTuple_GET_ITEM(out.list.ptr(), static_cast<Py_ssize_t>(i));
    if (!PyDict_Check(m)) throw_type_error(name, "a list of dicts", m);
    ScoredEntry& e = out.entries[i];
    // entries_to_python uses this index to find the source dict again after the entries have been
    // reordered or filtered.
    e.origin = i;
    if (PyObject* score = dict_get(m, "hybrid_score")) {
      // A score that is no number raises nothing here; its type name is recorded in the entry
      // instead. A bool counts as a number, so True scores 1.0.
      if (PyFloat_Check(score) || PyLong_Check(score)) {
        e.score = PyFloat_Check(score) ? PyFloat_AS_DOUBLE(score) : PyLong_AsDouble(score);
        // An int too large for a double makes PyLong_AsDouble return -1.0 with an error set. A
        // genuine score of -1.0 has no error pending and passes.
        if (e.score == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      } else {
        e.bad_score_type = type_name(score);
      }
    }
    if (PyObject* id = dict_get(m, "id"); id != nullptr && PyUnicode_Check(id) && PyUnicode_GET_LENGTH(id) != 0) {
      e.id = str_view_kept(id, "id", out.keep);
    }
  }
  return out;
}

// Gives one record per entry, at the same index. The texts may point into what entries holds, so
// entries must outlive the result.
std::vector<EntryFacts> facts_of(const PyEntries& entries, bool with_persons) {
  std::vector<EntryFacts> out(entries.entries.size());
  for (size_t i = 0; i < out.size(); ++i) {
    PyObject* m = PyTuple_GET_ITEM(entries.list.ptr(), static_cast<Py_ssize_t>(i));
    // Without with_persons the key is not looked at, so a value of the wrong type there goes
    // unnoticed.
    if (PyObject* persons = with_persons ? dict_get(m, "persons") : nullptr) {
      if (!PyList_Check(persons) && !PyTuple_Check(persons)) throw_type_error("persons", "a list of str", persons);
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(persons);
      PyObject** items = PySequence_Fast_ITEMS(persons);
      for (Py_ssize_t k = 0; k < n; ++k) out[i].persons.push_back(str_view_kept(items[k], "persons", entries.keep));
    }
    out[i].stamp = stamp_of(m);
  }
  return out;
}

// An entry with an origin comes from the dicts in outside, and one marked kRanked comes from
// views. Each pointer must be non-null as soon as one entry of its kind is present, since neither
// is checked.
py::list entries_to_python(const std::vector<ScoredEntry>& entries, const PyEntries* outside,
                           const PyMemoryViews* views) {
  py::list out(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScoredEntry& e = entries[i];
    py::object item;
    if (e.origin != ScoredEntry::kRanked) {
      PyObject* source = PyTuple_GET_ITEM(outside->list.ptr(), static_cast<Py_ssize_t>(e.origin));
      if (e.rescored) {
        // The new score goes into a shallow copy, so the caller's dict keeps its old one while
        // nested values are shared. An entry that was not rescored is returned as the very same
        // dict.
        py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(source));
        if (!copy) throw py::error_already_set();
        copy["hybrid_score"] = py::float_(e.score);
        item = std::move(copy);
      } else {
        item = py::reinterpret_borrow<py::object>(source);
      }
    } else {
      // As the vector store's hybrid ranker builds it, with the new score.
      item = hybrid_copy(*views, e.hit, e.score);
    }
    // PyList_SET_ITEM takes over the reference, hence the release; the slot of the new list is
    // still empty, so nothing is overwritten.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
  }
  return out;
}

// A missing or falsy value gives no texts. A bare str is refused, not split into characters, and
// one item that is not text fails the whole call.
std::vector<std::string> analysis_texts(py::handle analysis, const char* key) {
  std::vector<std::string> out;
  PyObject* value = dict_get(analysis.ptr(), key);
  if (value == nullptr || !arg_truth(value)) return out;
  if (!PyList_Check(value) && !PyTuple_Check(value)) throw_type_error(key, "a list of str", value);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
  PyObject** items = PySequence_Fast_ITEMS(value);
  for (Py_ssize_t k = 0; k < n; ++k) {
    if (!PyUnicode_Check(items[k])) throw_type_error(key, "a list of str", items[k]);
    out.emplace_back(arg_str(items[k], key));
  }
  return out;
}

py::object time_filter_to_python(const std::optional<hurlen::TimeFilter>& filter) {
  if (!filter) return py::none();
  py::dict out;
  out["type"] = to_py_str(filter->type);
  out["start"] = to_py_str(filter->start);
  out["end"] = to_py_str(filter->end);
  return out;
}

namespace {

py::list text_list(const std::vector<std::string>& texts) {
  py::list out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), to_py_str(texts[i]).release().ptr());
  }
  return out;
}

}  // namespace

// "entities" is filled with an empty list whatever the analysis holds, and "original_query" is the
// caller's own object, not a copy.
py::dict analysis_to_python(const hurlen::QueryAnalysis& analysis, py::handle query) {
  py::dict out;
  out["keywords"] = text_list(analysis.keywords);
  out["persons"] = text_list(analysis.persons);
  out["time_filter"] = time_filter_to_python(analysis.time_filter);
  out["entities"] = py::list();
  out["complexity"] = py::float_(analysis.complexity);
  out["original_query"] = query;
  return out;
}

// The reader captures views by reference, so views must outlive it. It takes the GIL itself, which
// lets the retriever call it from code running without the GIL.
hurlen::StampReader python_stamps(const PyMemoryViews& views) {
  return [&views](std::span<const size_t> indices) {
    return with_gil([&] {
      std::vector<std::optional<std::string>> out;
      out.reserve(indices.size());
      for (size_t i : indices) {
        PyObject* m = PyTuple_GET_ITEM(views.memories.ptr(), static_cast<Py_ssize_t>(i));
        if (std::optional<std::string_view> stamp = stamp_of(m)) {
          // Copied because the caller uses the result after the GIL is given up, when the Python
          // text behind the view could be freed.
          out.emplace_back(std::string(*stamp));
        } else {
          // A memory without a readable time still takes its place, so results line up with
          // indices: for indices 4 and 9 with no time at 4, the answer is an empty slot followed
          // by the time of 9.
          out.emplace_back(std::nullopt);
        }
      }
      return out;
    });
  };
}

}  // namespace quarrin::bind
