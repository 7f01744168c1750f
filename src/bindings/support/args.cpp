/*
 * Converts between host objects and the C++ values the bindings work with. The arg_ functions
 * check a value's type and raise an error that mostly names the argument, while the to_py_
 * functions build host strings from the core's text. Whole numbers take a fast path for int and
 * float that makes no host objects, and fall back to the host's own conversion protocol for other
 * kinds. Callers then choose what happens outside 64 bits: clamp, raise or keep the full value.
 * Everything here touches host objects and so needs the GIL.
 */
#include "bindings/support/args.h"

#include <cmath>
#include <limits>
#include <optional>

#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"

namespace quarrin::bind {

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// The parts join into one sentence, for example "limit must be a number, not str", so expected has
// to read well after "must be".
void throw_type_error(const char* name, const char* expected, py::handle value) {
  throw py::type_error(std::string(name) + " must be " + expected + ", not " + type_name(value));
}

std::string arg_str(py::handle value, const char* name) { return arg_str_surrogatepass(value, name); }

std::string arg_str_surrogatepass(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str", value);
  Py_ssize_t size = 0;
  // The usual case: the host caches this UTF-8 form in the str, and the explicit size keeps
  // embedded zero characters. It fails for text with a lone surrogate, which strict UTF-8 can't
  // express.
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  // The failed attempt left an error set, which has to go before the host is called again. The
  // second encoding writes a lone surrogate as three bytes, so U+DC80 becomes ED B2 80.
  PyErr_Clear();
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

namespace {

// os.fspath(value) when value is a str or an os.PathLike giving a str, else null.
py::object fspath_text(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
  // Looks on the type and not on the instance, as os.fspath does, so an attribute set on a single
  // object doesn't make it a path.
  if (!host_code([&] { return PyObject_HasAttrString(type, "__fspath__"); })) return py::object();
  PyObject* text = host_code([&] { return PyOS_FSPath(value.ptr()); });
  if (text == nullptr) throw py::error_already_set();
  py::object out = py::reinterpret_steal<py::object>(text);
  // A path object may also give bytes. That counts as no text here, and the caller raises its own
  // TypeError naming the argument.
  if (!PyUnicode_Check(text)) return py::object();
  return out;
}

}  // namespace

std::string arg_path(py::handle value, const char* name) {
  py::object text = fspath_text(value);
  if (!text) throw_type_error(name, "str or os.PathLike", value);
  return arg_str(text, name);
}

std::optional<std::string> arg_opt_path(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  py::object text = fspath_text(value);
  if (!text) throw_type_error(name, "str, os.PathLike or None", value);
  return arg_str(text, name);
}

std::optional<std::string> arg_opt_str(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str or None", value);
  return arg_str(value, name);
}

std::vector<std::string> arg_str_list(py::handle value, const char* name) {
  py::list items = arg_list(value, name);
  std::vector<std::string> out;
  out.reserve(items.size());
  for (py::handle item : items) {
    // Tested here so the message speaks of the list: ["a", 1] gives "must be a list of str, not
    // int". The index of the bad item is not reported.
    if (!PyUnicode_Check(item.ptr())) throw_type_error(name, "a list of str", item);
    out.push_back(arg_str(item, name));
  }
  return out;
}

std::vector<std::string> arg_opt_str_list(py::handle value, const char* name) {
  // None and an empty list both give an empty vector, so a caller that must tell them apart needs
  // arg_opt_list.
  if (!arg_opt_list(value, name)) return {};
  return arg_str_list(value, name);
}

bool arg_truth(py::handle value) {
  int truth = host_code([&] { return PyObject_IsTrue(value.ptr()); });
  // A negative result means that the object's own __bool__ or __len__ raised; that error is passed
  // on and not read as true.
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

bool arg_bool(py::handle value, const char* name) {
  // Stricter than arg_truth: 1, 0 and None are refused. After the check, comparing with the True
  // singleton is enough, because bool has just two instances.
  if (!PyBool_Check(value.ptr())) throw_type_error(name, "bool", value);
  return value.ptr() == Py_True;
}

// The view points into the bytes object without copying, so it is valid only while that object is
// alive.
std::string_view arg_bytes(py::handle value, const char* name) {
  if (!PyBytes_Check(value.ptr())) throw_type_error(name, "bytes", value);
  return std::string_view(PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
}

namespace {

// Two to the power 63 is exact as a double, while the largest int64_t, one less, is not. That is
// why the upper test in small_whole uses >= against this value.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Call this only for a value that isn't finite, since whatever is not NaN is reported as infinity,
// of either sign.
[[noreturn]] void float_has_no_int(double d) {
  if (std::isnan(d)) throw py::value_error("cannot convert float NaN to integer");
  PyErr_SetString(PyExc_OverflowError, "cannot convert float infinity to integer");
  throw py::error_already_set();
}

py::object steal_or_throw(PyObject* made) {
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// Whether the host's int() takes `obj` as a number: it converts by __int__
// or __trunc__ (str and bytes, which int() parses, have neither).
bool has_int_slot(PyObject* obj) {
  PyNumberMethods* nb = Py_TYPE(obj)->tp_as_number;
  return nb != nullptr && nb->nb_int != nullptr;
}

// The 64-bit value of a number the fast paths take: an int or a float.
// nullopt for any other kind; `overflow` is the side past the range.
std::optional<int64_t> small_whole(PyObject* obj, int& overflow) {
  overflow = 0;
  if (PyLong_Check(obj)) {  // bool is a subclass of int
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // On overflow the call also returns -1 but sets no host error, so only -1 together with an
    // error is a failure. The value returned with a nonzero overflow means nothing and callers
    // must look at overflow first.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
  }
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AS_DOUBLE(obj);
    if (!std::isfinite(d)) float_has_no_int(d);
    // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The range is tested before the cast
    // because casting an out-of-range double is undefined. Exactly -2**63 still fits, while 2**63
    // does not.
    const double t = std::trunc(d);
    if (t >= kTwoTo63) overflow = 1;
    else if (t < -kTwoTo63) overflow = -1;
    else return static_cast<int64_t>(t);
    // A placeholder: the optional is filled although the number didn't fit, so that callers can
    // tell "too large" from "not a kind handled here".
    return 0;
  }
  return std::nullopt;
}

int64_t saturate(int overflow, int64_t v) {
  if (overflow > 0) return std::numeric_limits<int64_t>::max();
  if (overflow < 0) return std::numeric_limits<int64_t>::min();
  return v;
}

}  // namespace

// Gives a host int of any size, trying the conversions in a fixed order: bool, int, float,
// __index__, __int__ and last __trunc__. An object with both __index__ and __int__ is therefore
// converted by __index__.
py::object arg_whole(py::handle value, const char* name) {
  PyObject* obj = value.ptr();
  if (PyBool_Check(obj)) return py::int_(obj == Py_True ? 1 : 0);
  if (PyLong_CheckExact(obj)) return py::reinterpret_borrow<py::object>(obj);
  if (PyLong_Check(obj)) return host_object([&] { return PyNumber_Index(obj); });  // a plain int
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AS_DOUBLE(obj);
    if (!std::isfinite(d)) float_has_no_int(d);
    return steal_or_throw(PyLong_FromDouble(d));  // truncates toward zero, exactly
  }
  if (PyIndex_Check(obj)) return host_object([&] { return PyNumber_Index(obj); });
  if (has_int_slot(obj)) return host_object([&] { return PyNumber_Long(obj); });
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  // Text and byte types are kept off the __trunc__ route even if a subclass defines that method. A
  // plain "12" thus ends in the TypeError below and is not parsed.
  if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj) &&
      host_code([&] { return PyObject_HasAttrString(type, "__trunc__"); })) {
    py::object whole = host_object([&] { return PyObject_CallMethod(obj, "__trunc__", nullptr); });
    // __trunc__ may return anything; this step raises TypeError unless the result is an integer.
    return host_object([&] { return PyNumber_Index(whole.ptr()); });
  }
  throw_type_error(name, "a number", value);
}

// Expects an int object, such as arg_whole returns. 2**70 comes back as the largest int64_t and
// -2**70 as the smallest.
int64_t clamp_int64(py::handle whole) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return saturate(overflow, v);
}

int64_t arg_int(py::handle value, const char* name) {
  int overflow = 0;
  if (std::optional<int64_t> v = small_whole(value.ptr(), overflow)) return saturate(overflow, *v);
  return clamp_int64(arg_whole(value, name));
}

// Same conversions as arg_int, but a number outside 64 bits raises ValueError instead of being
// clamped. Both routes set overflow, so the one test after them covers both.
int64_t arg_int_strict(py::handle value, const char* name) {
  int overflow = 0;
  std::optional<int64_t> v = small_whole(value.ptr(), overflow);
  if (!v) {
    py::object whole = arg_whole(value, name);
    const long long got = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (got == -1 && PyErr_Occurred()) throw py::error_already_set();
    v = got;
  }
  if (overflow != 0) throw py::value_error(std::string(name) + " is out of range");
  return *v;
}

json::Value arg_int_value(py::handle value, const char* name) {
  int overflow = 0;
  // A value that overflowed must not use the number in v, so it takes the slow route, where
  // arg_whole keeps every digit of it.
  if (std::optional<int64_t> v = small_whole(value.ptr(), overflow); v && overflow == 0) return json::Value(*v);
  return from_python(arg_whole(value, name), /*text_fallback=*/false);
}

// Turns a limit and an offset into start and stop: limit 10 with offset 5 gives 5 and 15. Negative
// offsets aren't adjusted here, so limit 5 with offset -2 gives -2 and 3.
SliceWindow arg_window(py::handle limit, py::handle offset, const char* limit_name, const char* offset_name) {
  int limit_over = 0, offset_over = 0;
  std::optional<int64_t> n = small_whole(limit.ptr(), limit_over);
  // The offset is looked at only if the limit was an int or a float. A limit of the wrong type is
  // thus reported before a bad offset.
  std::optional<int64_t> from = n ? small_whole(offset.ptr(), offset_over) : std::nullopt;
  if (n && from && limit_over == 0 && offset_over == 0) {
    int64_t stop = 0;
    if (!__builtin_add_overflow(*from, *n, &stop)) return {*from, stop};
  }
  py::object whole_limit = arg_whole(limit, limit_name);
  py::object whole_offset = arg_whole(offset, offset_name);
  // Adds as host ints and clamps only the result, because clamping first can move the stop. With
  // limit 2**64 and offset -2**63 the exact sum is 2**63, which clamps to the largest int64_t; a
  // limit clamped beforehand would give -1.
  py::object stop = steal_or_throw(PyNumber_Add(whole_offset.ptr(), whole_limit.ptr()));
  return {clamp_int64(whole_offset), clamp_int64(stop)};
}

double arg_float(py::handle value, const char* name) {
  PyObject* obj = value.ptr();
  // NaN and infinities pass through, so callers that need a finite number must test for it. Below,
  // a bool counts as an int and gives 1.0 or 0.0, and an int too large for a double raises
  // OverflowError.
  if (PyFloat_Check(obj)) return PyFloat_AS_DOUBLE(obj);
  if (PyLong_Check(obj)) {
    double d = PyLong_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
  }
  throw_type_error(name, "a number", value);
}

py::list arg_list(py::handle value, const char* name) {
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list", value);
  // Another reference to the caller's list and not a copy, so changes made through it are seen by
  // the caller.
  return py::reinterpret_borrow<py::list>(value);
}

py::dict arg_dict(py::handle value, const char* name) {
  if (!PyDict_Check(value.ptr())) throw_type_error(name, "dict", value);
  return py::reinterpret_borrow<py::dict>(value);
}

// Returns a borrowed reference, or null when the key is absent. Take a reference of your own
// before anything that might change the dict.
PyObject* dict_get(py::handle dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict.ptr(), key);
  if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

std::optional<py::list> arg_opt_list(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list or None", value);
  return py::reinterpret_borrow<py::list>(value);
}

std::optional<py::dict> arg_opt_dict(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyDict_Check(value.ptr())) throw_type_error(name, "dict or None", value);
  return py::reinterpret_borrow<py::dict>(value);
}

py::object to_path(std::string_view path) {
  return py::module_::import("pathlib").attr("Path")(to_py_str(path));
}

py::str to_py_str(std::string_view utf8) {
  // The engine's text may hold lone surrogates (their three-byte form); any
  // other bad byte is replaced.
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  if (s == nullptr) {
    PyErr_Clear();
    // A single malformed byte sends the whole text through this pass, so lone surrogates elsewhere
    // in it are replaced too.
    s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
  }
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str to_py_str_code_points(std::u32string_view code_points) {
  // The length counts code points and not bytes. The host copies the data, so the view need not
  // outlive the call.
  PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, code_points.data(),
                                          static_cast<Py_ssize_t>(code_points.size()));
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str to_py_fs_str(std::string_view bytes) {
  // Uses the host's file-system encoding and error handler, so a name read from the system can be
  // passed back to the host's file functions.
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

std::string error_text(const py::error_already_set& error) {
  PyObject* text = host_code([&] { return PyObject_Str(error.value().ptr()); });
  // Calling str() on an exception can itself raise. That second error is cleared so that reporting
  // the first one still yields a text.
  if (text == nullptr) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return arg_str(py::reinterpret_steal<py::str>(text), "error");
}

void raise_host_error(PyObject* type, std::string_view message) {
  PyErr_SetObject(type, to_py_str(message).ptr());
  throw py::error_already_set();
}

PyObject* interned_str(std::string_view text) {
  PyObject* s = to_py_str(text).release().ptr();
  // May swap s for an equal string interned earlier, so the pointer has to be read after this
  // call. The caller owns the reference returned.
  PyUnicode_InternInPlace(&s);
  return s;
}

py::str to_py_str_surrogatepass(std::string_view utf8) {
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  // Unlike to_py_str there is no replacing pass: malformed bytes other than surrogates raise, so
  // the text comes back exact or not at all.
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace quarrin::bind
