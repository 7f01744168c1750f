// The memory rankers' views of Python memory maps.
#include "bindings/support/memory_views.h"

#include <string>
#include <string_view>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"

namespace quarrin::bind {

using vesker::MemoryView;

namespace {

// The keys the rankers read, made once.
struct Keys {
  // Interned keys let a dict lookup match by pointer when the map's own key is the same interned
  // str, without comparing characters.
  PyObject* id = PyUnicode_InternFromString("id");
  PyObject* restatement = PyUnicode_InternFromString("lossless_restatement");
  PyObject* content = PyUnicode_InternFromString("content");
  PyObject* keywords = PyUnicode_InternFromString("keywords");
  PyObject* persons = PyUnicode_InternFromString("persons");
  PyObject* topic = PyUnicode_InternFromString("topic");
  PyObject* importance = PyUnicode_InternFromString("importance");
};

const Keys& keys() {
  static const Keys* k = new Keys();  // lives as long as the interpreter's strings
  return *k;
}

// Returns a borrowed value, or null when the key is absent. An error raised while comparing keys
// is thrown, so it is not taken for a missing key.
PyObject* get(PyObject* dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

// A str is judged by its length alone, so "0" and " " are true, and a str subclass's own __bool__
// is not consulted.
bool truth(PyObject* value) {
  if (PyUnicode_Check(value)) return PyUnicode_GET_LENGTH(value) != 0;
  return arg_truth(value);
}

[[noreturn]] void bad_field(const char* field, const char* expected, PyObject* value) {
  throw py::type_error(std::string("memory field '") + field + "' must be " + expected + ", not " +
                       type_name(value));
}

std::string_view text_of(PyMemoryViews& out, PyObject* value, const char* field) {
  // The reference is taken before the view is made, so the text is already held when the view
  // starts pointing into it.
  out.keep.push_back(py::reinterpret_borrow<py::object>(value));
  return str_view_kept(value, field, out.keep);
}

// Appends the strings to the one word list shared by all memories and reports the range as
// offsets, which stay right when the vector grows. With 5 words already there, ["a", "b"] gives
// begin 5 and count 2. A missing field gives count 0, but None raises, and so does a bare str,
// which would otherwise be read letter by letter.
void read_texts(PyMemoryViews& out, PyObject* value, const char* field, uint32_t& begin, uint32_t& count) {
  begin = static_cast<uint32_t>(out.views.words.size());
  count = 0;
  if (value == nullptr) return;
  if (!PyList_Check(value) && !PyTuple_Check(value)) bad_field(field, "a list of str", value);
  py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  out.keep.push_back(items);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
  PyObject** data = PySequence_Fast_ITEMS(value);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PyUnicode_Check(data[i])) bad_field(field, "a list of str", data[i]);
    out.views.words.push_back(text_of(out, data[i], field));
    ++count;
  }
}

}  // namespace

PyObject* chosen_text(PyObject* memory) {
  const Keys& k = keys();
  PyObject* chosen = get(memory, k.restatement);
  // An empty restatement is not a last resort: with "" there and no "content", the result is null
  // and not "".
  if (chosen == nullptr || !truth(chosen)) chosen = get(memory, k.content);
  return chosen;
}

PyMemoryViews memory_views(py::handle memories, bool ids, bool keyword_fields) {
  py::list list = arg_list(memories, "memories");
  PyMemoryViews out;
  // A list subclass is read through its own __iter__: host code (gil.h).
  out.memories = py::reinterpret_steal<py::tuple>(host_code([&] { return PySequence_Tuple(list.ptr()); }));
  if (!out.memories) throw py::error_already_set();
  const Keys& k = keys();
  const size_t n = out.memories.size();
  out.views.items.reserve(n);
  // An estimate, not a limit: long keyword lists make it grow. Growth moves the references but not
  // the strings, so the views stay valid.
  out.keep.reserve(n * (keyword_fields ? 8 : 3));
  for (size_t i = 0; i < n; ++i) {
    PyObject* m = PyTuple_GET_ITEM(out.memories.ptr(), static_cast<Py_ssize_t>(i));
    if (!PyDict_Check(m)) throw_type_error("memories", "a list of dicts", m);
    MemoryView view;
    if (ids) {
      // A falsy id, such as None, 0 or "", counts as no id. A truthy one that is not a str raises.
      if (PyObject* id = get(m, k.id); id != nullptr && truth(id)) {
        if (!PyUnicode_Check(id)) bad_field("id", "str", id);
        view.has_id = true;
        view.id = text_of(out, id, "id");
      }
    }
    if (PyObject* chosen = chosen_text(m)) {
      if (PyUnicode_Check(chosen)) {
        view.text = text_of(out, chosen, "content");
      } else {
        // Reached, for example, when "content" is None (kNull) or 5 (kOther). Without
        // keyword_fields the kind is just recorded; with them the next line raises for both.
        view.text_kind = chosen == Py_None ? MemoryView::TextKind::kNull : MemoryView::TextKind::kOther;
        if (keyword_fields) bad_field("content", "str", chosen);
      }
    }
    if (keyword_fields) {
      read_texts(out, get(m, k.keywords), "keywords", view.keywords_begin, view.keywords_count);
      read_texts(out, get(m, k.persons), "persons", view.persons_begin, view.persons_count);
      // An absent topic leaves the view's default, while a topic present as None raises.
      if (PyObject* topic = get(m, k.topic)) {
        if (!PyUnicode_Check(topic)) bad_field("topic", "str", topic);
        view.topic = text_of(out, topic, "topic");
      }
      if (PyObject* importance = get(m, k.importance)) {
        if (PyFloat_Check(importance)) {
          view.importance = PyFloat_AS_DOUBLE(importance);
        } else if (PyLong_Check(importance)) {
          view.importance = PyLong_AsDouble(importance);
          // -1.0 is a valid importance, so the error state has to confirm a failure, such as an
          // int too large for a double. A bool passes as an int: True gives 1.0.
          if (view.importance == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        } else {
          bad_field("importance", "a number", importance);
        }
      }
    }
    out.views.items.push_back(view);
  }
  return out;
}

py::dict scored_copy(const PyMemoryViews& views, size_t index, const char* key, double score) {
  // The tuple access does no range check, so index must be below the number of memories. The copy
  // is shallow and shows the dict as it is now, not as it was when the views were read.
  PyObject* source = PyTuple_GET_ITEM(views.memories.ptr(), static_cast<Py_ssize_t>(index));
  py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(source));
  if (!copy) throw py::error_already_set();
  copy[key] = py::float_(score);
  return copy;
}

py::dict hybrid_copy(const PyMemoryViews& views, const vesker::HybridHit& hit, double hybrid_score) {
  // The raw score written here is replaced below; what lasts is the key's position. A semantic hit
  // on {id, content} ends with the order id, content, semantic_score, hybrid_score, keyword_score.
  py::dict copy = hit.from_semantic ? scored_copy(views, hit.index, "semantic_score", hit.semantic_raw)
                                    : scored_copy(views, hit.index, "keyword_score", hit.keyword_raw);
  copy["hybrid_score"] = py::float_(hybrid_score);
  copy["semantic_score"] = py::float_(hit.semantic_score);
  copy["keyword_score"] = py::float_(hit.keyword_score);
  return copy;
}

}  // namespace quarrin::bind
