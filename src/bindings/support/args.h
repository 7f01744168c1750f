// Argument checks with the host's kind of TypeError. Bindings take arguments
// as py::object and check them here, because pybind11's own casters accept
// bytes for str and tuples for lists, which the engine must refuse.
//
// Every check raises py::type_error "<name> must be <expected>, not <found>"
// before the operation has any effect.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

// Texts go back to the host only through the kit's conversion: a unit
// compiled without the force-included text caster (quarrin_text_rule in the
// build) stops here.
static_assert(pybind11::detail::type_caster<std::string>::kTextRule &&
                  pybind11::detail::type_caster<std::string_view>::kTextRule,
              "build this binding with quarrin_text_rule (cmake/QuarrinModule.cmake)");

namespace quarrin::bind {

namespace py = pybind11;

// The Python type name of `value` ("NoneType", "int", ...).
std::string type_name(py::handle value);

// Raises the TypeError for `name`, which expected `expected` and got `value`.
[[noreturn]] void throw_type_error(const char* name, const char* expected, py::handle value);

// A str argument as the engine's text: UTF-8, where a lone surrogate travels
// as its three-byte form (common/utf8.h), so it is stored and written as
// the host stores and writes it, and comes back unchanged when the text is
// handed back (to_py_str). Where the host would encode it (a hash, a path),
// the core raises the host's UnicodeEncodeError.
std::string arg_str(py::handle value, const char* name);
// The same (the name of an older spelling).
std::string arg_str_surrogatepass(py::handle value, const char* name);

// A file path argument as the host's open() and Path() take it: a str, or an
// os.PathLike (pathlib.Path) whose os.fspath is a str; the text is that str,
// as arg_str gives it. An error __fspath__ raises propagates; another kind
// raises "<name> must be str or os.PathLike, not <type>" (bytes too: the
// path is kept as text).
std::string arg_path(py::handle value, const char* name);
std::optional<std::string> arg_opt_path(py::handle value, const char* name);

// A str or None ("str or None" in the TypeError).
std::optional<std::string> arg_opt_str(py::handle value, const char* name);

// A list (or subclass) of str, each as arg_str gives it. A wrong element
// raises "<name> must be a list of str, not <element type>".
std::vector<std::string> arg_str_list(py::handle value, const char* name);

// A list of str or None, None giving an empty list; another kind raises
// "<name> must be list or None", a wrong element as arg_str_list does.
std::vector<std::string> arg_opt_str_list(py::handle value, const char* name);

// The host's truthiness of any object, as `if value:` sees it; an error
// raised by the object's __bool__ or __len__ propagates.
bool arg_truth(py::handle value);

// Exactly a bool (True or False), for calls whose contract refuses other
// objects.
bool arg_bool(py::handle value, const char* name);

// A bytes argument viewed in place: valid while the argument object lives.
std::string_view arg_bytes(py::handle value, const char* name);

// The host's whole number of a numeric argument, as a Python int of any
// size: an int (bool included) as it is; a float truncated toward zero
// (ValueError for NaN, OverflowError for infinities, as int() raises);
// another object by its __index__ (numpy.int64), else, when it is a number
// (it has __int__ or __trunc__: Fraction, Decimal, numpy floats), truncated
// toward zero. An error the object's own conversion raises propagates; any
// other kind raises "<name> must be a number, not <type>".
py::object arg_whole(py::handle value, const char* name);

// A count, limit, offset, index or depth: arg_whole's number clamped into
// the 64-bit range. Past that range only the side matters to a slice bound,
// a range or a count of items a list could hold, so the clamp answers as the
// host's unbounded int does.
int64_t arg_int(py::handle value, const char* name);

// The same where the value itself matters (a timestamp, a flag set, a line
// number kept in a record): beyond 64 bits raises ValueError
// "<name> is out of range".
int64_t arg_int_strict(py::handle value, const char* name);

// arg_whole's number as a JSON int of any size.
json::Value arg_int_value(py::handle value, const char* name);

// The bounds of items[offset:offset + limit]: the stop computed exactly,
// then both clamped to 64 bits, past which a slice of a list acts the same.
// limit is checked before offset, the order the listings take them in.
struct SliceWindow {
  int64_t start = 0;
  int64_t stop = 0;
};
SliceWindow arg_window(py::handle limit, py::handle offset, const char* limit_name = "limit",
                       const char* offset_name = "offset");

// A Python int clamped into the 64-bit range.
int64_t clamp_int64(py::handle whole);

// A float argument: int, bool or float.
double arg_float(py::handle value, const char* name);

// Strict containers: exactly list (or a subclass) / dict (or a subclass).
py::list arg_list(py::handle value, const char* name);
py::dict arg_dict(py::handle value, const char* name);

// An instance of the bound class T (or a subclass) as its shared holder, or
// null for None; another kind raises "<name> must be <class_name> or None".
template <class T>
std::shared_ptr<T> arg_opt_instance(py::handle value, const char* name, const char* class_name) {
  if (value.is_none()) return nullptr;
  if (!py::isinstance<T>(value)) throw_type_error(name, (std::string(class_name) + " or None").c_str(), value);
  return value.cast<std::shared_ptr<T>>();
}

// dict.get(key) on a dict (or subclass), without calling an overridden
// get: a borrowed value, or null when the key is missing.
PyObject* dict_get(py::handle dict, const char* key);

// The same or None, which gives nullopt ("list or None" / "dict or None" in
// the TypeError).
std::optional<py::list> arg_opt_list(py::handle value, const char* name);
std::optional<py::dict> arg_opt_dict(py::handle value, const char* name);

// The engine's text to a Python str: a lone surrogate's three-byte form
// becomes the surrogate; other undecodable bytes become U+FFFD.
py::str to_py_str(std::string_view utf8);

// The str of these code points, each one character whatever it is (a lone
// surrogate included).
py::str to_py_str_code_points(std::u32string_view code_points);

// The inverse of arg_str_surrogatepass: the three-byte form of a lone
// surrogate becomes that surrogate again.
py::str to_py_str_surrogatepass(std::string_view utf8);

// Bytes the OS gave (a file name, an environment variable) as the host's
// os.fsdecode gives them: a byte that is not UTF-8 becomes a lone surrogate.
py::str to_py_fs_str(std::string_view bytes);

// str() of a caught error, as a printed failure line shows it; the text the
// host's traceback shows ("<exception str() failed>") when str() itself
// raises, so reporting a failure never becomes one.
std::string error_text(const py::error_already_set& error);

// Sets the host's `type` error with the engine's `message` (as to_py_str
// gives it), then throws error_already_set.
[[noreturn]] void raise_host_error(PyObject* type, std::string_view message);

// The engine's text as an interned str (a new reference), for names looked
// up again and again.
PyObject* interned_str(std::string_view text);

// A pathlib.Path of UTF-8 text.
py::object to_path(std::string_view path);

}  // namespace quarrin::bind
