#include "bindings/support/py_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "bindings/support/gil.h"
#include "common/errors.h"
#include "common/float_repr.h"
#include "common/utf8.h"

namespace quarrin::bind {
namespace {

using json::Kind;
using json::Value;

// A new reference to a str holding valid UTF-8 `s`, or nullptr with a
// Python error set.
PyObject* new_str(const char* s, size_t n) {
  // CPython's decoder copies ASCII in one pass; only short strings gain from
  // checking first and copying without it.
  if (n <= 24 && utf8::is_ascii(std::string_view(s, n))) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (o != nullptr && n != 0) std::memcpy(PyUnicode_1BYTE_DATA(o), s, n);
    return o;
  }
  // A lone surrogate's three-byte form is the surrogate again.
  return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(n), "surrogatepass");
}

[[noreturn, gnu::noinline, gnu::cold]] void too_deep() {
  throw ValueError("Nesting deeper than " + std::to_string(json::kMaxDepth) + " levels");
}

// ---------------------------------------------------------------------------
// Value -> Python

class ToPython {
 public:
  ToPython() = default;
  ~ToPython() {
    for (const Slot& s : slots_) Py_XDECREF(s.str);
  }
  ToPython(const ToPython&) = delete;
  ToPython& operator=(const ToPython&) = delete;

  // A new reference, or nullptr with a Python error set. The containers
  // recurse through convert(), array() and object() only, whose frames hold
  // no buffers, so the deepest document allowed fits a small thread stack
  // (even with a sanitizer's padding around each local).
  PyObject* convert(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::kArray:
        return array(v.as_array(), depth + 1);
      case Kind::kObject:
        return object(v.as_object(), depth + 1);
      default:
        return scalar(v);
    }
  }

 private:
  // Keys repeat across the records of a document: one str per distinct
  // short key, as json.loads shares them, saves building and hashing each.
  static constexpr size_t kSlots = 4096;
  static constexpr size_t kMaxMemoKey = 48;
  static constexpr size_t kKeysBeforeMemo = 64;
  struct Slot {
    const std::string* key = nullptr;
    PyObject* str = nullptr;
  };

  [[gnu::noinline]] static PyObject* scalar(const Value& v) {
    switch (v.kind()) {
      case Kind::kNull:
        Py_RETURN_NONE;
      case Kind::kBool:
        if (v.as_bool()) Py_RETURN_TRUE;
        Py_RETURN_FALSE;
      case Kind::kInt:
        // Past 64 bits through the host's own parsing, which applies its
        // limit on digits (sys.set_int_max_str_digits) as json.loads would.
        if (v.is_big_int()) return PyLong_FromString(v.big_int_text().c_str(), nullptr, 10);
        return v.is_big_unsigned() ? PyLong_FromUnsignedLongLong(v.as_uint()) : PyLong_FromLongLong(v.as_int());
      case Kind::kFloat:
        return PyFloat_FromDouble(v.as_float());
      case Kind::kString: {
        const std::string& s = v.as_string();
        return new_str(s.data(), s.size());
      }
      case Kind::kArray:
      case Kind::kObject:
        break;
    }
    Py_RETURN_NONE;
  }

  [[gnu::noinline]] PyObject* key(const std::string& k) {
    // Small values are converted on every call of every module: the table
    // is only worth its set-up once a value has many keys.
    if (k.size() > kMaxMemoKey || ++keys_ < kKeysBeforeMemo) return new_str(k.data(), k.size());
    if (slots_.empty()) slots_.resize(kSlots);
    size_t i = json::detail::hash_key(k) & (kSlots - 1);
    for (size_t probes = 0; probes < 8; ++probes, i = (i + 1) & (kSlots - 1)) {
      Slot& s = slots_[i];
      if (s.key == nullptr) {
        PyObject* o = new_str(k.data(), k.size());
        if (o == nullptr) return nullptr;
        if (used_ < kSlots / 2) {
          s.key = &k;
          s.str = o;
          Py_INCREF(o);
          ++used_;
        }
        return o;
      }
      if (*s.key == k) {
        Py_INCREF(s.str);
        return s.str;
      }
    }
    return new_str(k.data(), k.size());
  }

  PyObject* array(const json::Array& a, int depth) {
    if (depth > json::kMaxDepth) too_deep();
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(a.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < a.size(); ++i) {
      PyObject* item;
      try {
        item = convert(a[i], depth);
      } catch (...) {
        Py_DECREF(list);
        throw;
      }
      if (item == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  }

  PyObject* object(const json::Object& o, int depth) {
    if (depth > json::kMaxDepth) too_deep();
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(o.size()));
    if (dict == nullptr) return nullptr;
    for (const json::Member& m : o) {
      PyObject* k = key(m.key);
      if (k == nullptr) {
        Py_DECREF(dict);
        return nullptr;
      }
      PyObject* v;
      try {
        v = convert(m.value, depth);
      } catch (...) {
        Py_DECREF(k);
        Py_DECREF(dict);
        throw;
      }
      const int rc = v == nullptr ? -1 : PyDict_SetItem(dict, k, v);
      Py_DECREF(k);
      Py_XDECREF(v);
      if (rc < 0) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
    return dict;
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t keys_ = 0;
};

// ---------------------------------------------------------------------------
// Python -> Value

[[noreturn]] void throw_python_error() { throw py::error_already_set(); }

// A strong reference held for the length of a scope.
struct Ref {
  explicit Ref(PyObject* o) : obj(o) {}
  ~Ref() { Py_XDECREF(obj); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  PyObject* obj;
};

void encode_str(PyObject* s, std::string& out) {
  if (PyUnicode_READY(s) < 0) throw_python_error();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (PyUnicode_IS_ASCII(s)) {
    out.assign(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<size_t>(n));
    return;
  }
  // CPython's own encoder, without leaving a UTF-8 copy inside the str. A
  // lone surrogate travels in its three-byte form (common/utf8.h), which
  // the JSON writer escapes as the host's json does.
  PyObject* bytes = PyUnicode_AsUTF8String(s);
  if (bytes == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_python_error();
    PyErr_Clear();
    bytes = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
    if (bytes == nullptr) throw_python_error();
  }
  out.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
}

// The text of an ASCII str, in place; false for any other str.
bool ascii_view(PyObject* s, std::string_view* out) {
  if (PyUnicode_READY(s) < 0) throw_python_error();
  if (!PyUnicode_IS_ASCII(s)) return false;
  *out = std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<size_t>(PyUnicode_GET_LENGTH(s)));
  return true;
}

std::string str_utf8(PyObject* s) {
  std::string out;
  encode_str(s, out);
  return out;
}

Value int_value(PyObject* o) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred()) throw_python_error();
    return Value(static_cast<int64_t>(v));
  }
  if (overflow > 0) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Value(static_cast<uint64_t>(u));
    PyErr_Clear();
  }
  // Any size, as int.__repr__ writes it for json.dumps (an int subclass's
  // own repr is not used), with the host's limit on digits.
  PyObject* text = PyLong_Type.tp_repr(o);
  if (text == nullptr) throw_python_error();
  Ref hold(text);
  std::string_view digits;
  if (!ascii_view(text, &digits)) throw ValueError("int text is not ASCII");
  return Value::from_int_text(digits);
}

std::string type_name_of(PyObject* o) {
  PyObject* name = PyType_GetName(Py_TYPE(o));
  if (name == nullptr) {
    PyErr_Clear();
    return Py_TYPE(o)->tp_name;
  }
  Ref hold(name);
  return str_utf8(name);
}

class FromPython {
 public:
  explicit FromPython(bool text_fallback) : text_fallback_(text_fallback) {}

  // Converts `o` into `out`, a null value. The containers recurse through
  // convert(), sequence() and dict() only, whose frames hold no buffers, so
  // the deepest document allowed fits a small thread stack (even with a
  // sanitizer's padding around each local).
  void convert(PyObject* o, Value& out, int depth) {
    PyTypeObject* t = Py_TYPE(o);
    // Exact built-in types first: the common case. No type is both a
    // container and a str, int or float, so the subclass checks below keep
    // json.dumps's order.
    if (t == &PyUnicode_Type) return string(o, out);
    if (PyList_Check(o) || PyTuple_Check(o)) return sequence(o, out, depth + 1);
    if (PyDict_Check(o)) return dict(o, out, depth + 1);
    scalar(o, out);
  }

 private:
  [[gnu::noinline]] void scalar(PyObject* o, Value& out) {
    if (PyLong_CheckExact(o)) {
      out = int_value(o);
    } else if (PyFloat_CheckExact(o)) {
      out = Value(PyFloat_AS_DOUBLE(o));
    } else if (o == Py_None) {
      out = Value();
    } else if (o == Py_True) {
      out = Value(true);
    } else if (o == Py_False) {
      out = Value(false);
    } else if (PyUnicode_Check(o)) {
      string(o, out);
    } else if (PyLong_Check(o)) {
      out = int_value(o);
    } else if (PyFloat_Check(o)) {
      out = Value(PyFloat_AS_DOUBLE(o));
    } else if (!text_fallback_) {
      throw TypeError("Object of type " + type_name_of(o) + " is not JSON serializable");
    } else {
      PyObject* text = host_code([&] { return PyObject_Str(o); });
      if (text == nullptr) throw_python_error();
      Ref hold(text);
      string(text, out);
    }
  }

  [[gnu::noinline]] static void string(PyObject* o, Value& out) {
    std::string_view ascii;
    if (ascii_view(o, &ascii)) {
      out.make_string(ascii);
    } else {
      encode_str(o, out.make_string());
    }
  }

  // Enters container `o` at nesting `depth`; a cycle shows as unbounded depth.
  [[gnu::noinline]] void enter(PyObject* o, int depth) {
    if (depth > json::kMaxDepth) refuse_deep();
    stack_.push_back(o);
  }

  [[noreturn, gnu::noinline]] void refuse_deep() const {
    std::vector<PyObject*> seen(stack_);
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
      throw ValueError("Circular reference detected");
    }
    too_deep();
  }

  void sequence(PyObject* o, Value& out, int depth) {
    enter(o, depth);
    json::Array& items = out.make_array();
    if (PyTuple_CheckExact(o)) {
      const Py_ssize_t n = PyTuple_GET_SIZE(o);
      items.reserve(static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < n; ++i) convert(PyTuple_GET_ITEM(o, i), items.emplace_back(), depth);
    } else if (PyList_CheckExact(o)) {
      items.reserve(static_cast<size_t>(PyList_GET_SIZE(o)));
      // Re-read the size: str(obj) of the text fallback may change the list,
      // so each item is held while it is converted.
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
        PyObject* item = PyList_GET_ITEM(o, i);
        Py_INCREF(item);
        try {
          convert(item, items.emplace_back(), depth);
        } catch (...) {
          Py_DECREF(item);
          throw;
        }
        Py_DECREF(item);
      }
    } else {
      other_sequence(o, items, depth);
    }
    stack_.pop_back();
  }

  [[gnu::noinline]] void other_sequence(PyObject* o, json::Array& items, int depth) {
    PyObject* fast = host_code([&] { return PySequence_Fast(o, "expected a sequence"); });
    if (fast == nullptr) throw_python_error();
    Ref hold(fast);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    items.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) convert(PySequence_Fast_GET_ITEM(fast, i), items.emplace_back(), depth);
  }

  void dict(PyObject* o, Value& out, int depth) {
    enter(o, depth);
    std::vector<json::Member> members;
    members.reserve(static_cast<size_t>(PyDict_GET_SIZE(o)));
    if (PyDict_CheckExact(o)) {
      Py_ssize_t pos = 0;
      PyObject* k;
      PyObject* v;
      while (PyDict_Next(o, &pos, &k, &v)) {
        Py_INCREF(k);
        Py_INCREF(v);
        try {
          convert(v, member(members, k), depth);
        } catch (...) {
          Py_DECREF(k);
          Py_DECREF(v);
          throw;
        }
        Py_DECREF(k);
        Py_DECREF(v);
      }
    } else {
      other_mapping(o, members, depth);
    }
    stack_.pop_back();
    settle(out, members);
  }

  [[gnu::noinline]] void other_mapping(PyObject* o, std::vector<json::Member>& members, int depth) {
    // A subclass may define its own items(), which json.dumps uses.
    PyObject* items = host_code([&] { return PyMapping_Items(o); });
    if (items == nullptr) throw_python_error();
    Ref hold(items);
    const Py_ssize_t n = PyList_GET_SIZE(items);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* pair = PyList_GET_ITEM(items, i);
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
        throw ValueError("items must return 2-tuples");
      }
      convert(PyTuple_GET_ITEM(pair, 1), member(members, PyTuple_GET_ITEM(pair, 0)), depth);
    }
  }

  [[gnu::noinline]] static void settle(Value& out, std::vector<json::Member>& members) {
    out.make_object() = json::Object(std::move(members));
  }

  // Appends a member keyed by `k`; returns its (null) value to fill.
  [[gnu::noinline]] static Value& member(std::vector<json::Member>& members, PyObject* k) {
    std::string_view ascii;
    if (PyUnicode_Check(k) && ascii_view(k, &ascii)) {
      members.emplace_back(ascii);
    } else {
      members.emplace_back();
      key_text(k, members.back().key);
    }
    return members.back().value;
  }

  static void key_text(PyObject* k, std::string& out) {
    if (PyUnicode_Check(k)) {
      encode_str(k, out);
    } else if (PyFloat_Check(k)) {
      const double d = PyFloat_AS_DOUBLE(k);
      if (std::isnan(d)) out = "NaN";
      else if (std::isinf(d)) out = d > 0 ? "Infinity" : "-Infinity";
      else out = float_repr(d);
    } else if (k == Py_True) {
      out = "true";
    } else if (k == Py_False) {
      out = "false";
    } else if (k == Py_None) {
      out = "null";
    } else if (PyLong_Check(k)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(k, &overflow);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
        char buf[24];
        out.assign(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
      } else {
        PyErr_Clear();
        PyObject* text = PyLong_Type.tp_repr(k);  // any size: keys are text
        if (text == nullptr) throw_python_error();
        Ref hold(text);
        encode_str(text, out);
      }
    } else {
      throw TypeError(std::string("keys must be str, int, float, bool or None, not ") + Py_TYPE(k)->tp_name);
    }
  }

  bool text_fallback_;
  std::vector<PyObject*> stack_;  // containers being converted, outermost first
};

}  // namespace

py::object to_python(const json::Value& value) {
  ToPython conv;
  PyObject* out = conv.convert(value, 0);
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(out);
}

json::Value from_python(py::handle obj, bool text_fallback) {
  json::Value out;
  FromPython(text_fallback).convert(obj.ptr(), out, 0);
  return out;
}

py::str str_from_utf8(std::string_view text) {
  PyObject* s = new_str(text.data(), text.size());
  if (s == nullptr) {
    // Report bad text as the engine's ValueError, with the host's words;
    // any other failure (MemoryError) goes up as it is.
    const size_t bad = utf8::find_invalid_text(text);
    if (bad != std::string_view::npos) {
      PyErr_Clear();
      utf8::throw_decode_error(text, bad);
    }
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(s);
}

std::string utf8_of_str(py::handle value) { return str_utf8(value.ptr()); }

std::string_view str_view_kept(py::handle value, const char* name, std::vector<py::object>& keep) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be str, not " + Py_TYPE(value.ptr())->tp_name);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data != nullptr) return std::string_view(data, static_cast<size_t>(size));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_python_error();
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass");
  if (bytes == nullptr) throw_python_error();
  keep.push_back(py::reinterpret_steal<py::object>(bytes));
  return std::string_view(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

std::string_view str_view(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be str, not " + Py_TYPE(value.ptr())->tp_name);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) {
    // A view needs the str's own UTF-8, which a lone surrogate has none of:
    // the host's UnicodeEncodeError, as the encoder raised it.
    throw_python_error();
  }
  return std::string_view(data, static_cast<size_t>(size));
}

}  // namespace quarrin::bind
