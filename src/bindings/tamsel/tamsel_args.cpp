// The argument and answer rules every operation of Tamsel shares.
#include <pybind11/pybind11.h>

#include <limits>
#include <optional>
#include <string>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"

namespace quarrin::bind::tamsel {

std::string need_text(py::handle value, const char* name) { return arg_str(value, name); }

std::optional<std::string> need_text_or_none(py::handle value, const char* name) {
  return arg_opt_str(value, name);
}

std::optional<json::Value> need_list_or_none(py::handle value, const char* name) {
  // None and an empty list stay apart: None gives nullopt, [] gives an empty JSON array, and a
  // caller may treat the two differently, as ingest does.
  if (value.is_none()) return std::nullopt;
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list or None", value);
  // The list is turned into a JSON value here, under the GIL, so the core can read it later
  // without the GIL.
  return from_python(value, /*text_fallback=*/false);
}

std::optional<std::vector<std::string>> need_text_list_or_none(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list or None", value);
  return arg_str_list(value, name);
}

json::Value need_integer(py::handle value, const char* name) { return arg_int_value(value, name); }

int64_t clamp_count(const json::Value& value) {
  // Both range checks must come before as_int(), which answers 64 bits. So 2**63 becomes 2**63 -
  // 1, and -2**63 - 1 becomes -2**63; the sign, and with it any comparison with a small number, is
  // kept.
  if (value.is_big_unsigned()) return std::numeric_limits<int64_t>::max();
  if (value.is_big_int()) return std::numeric_limits<int64_t>::min();  // below -2**63
  return value.as_int();
}

py::object map_or_none(py::object answer, const char* operation) {
  // The same object is handed on, not a copy, and a subclass of dict passes too.
  if (answer.is_none() || PyDict_Check(answer.ptr())) return answer;
  throw py::type_error(std::string(operation) + "() must answer a dict or None, not " + type_name(answer));
}

}  // namespace quarrin::bind::tamsel
