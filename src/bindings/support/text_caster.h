// The engine's text as the host gets it, in every binding: a std::string
// handed to Python (an answer, an attribute, an element of a list or dict)
// goes through the kit's own conversion (to_py_str: a lone surrogate's
// three-byte form becomes the surrogate), never pybind11's strict UTF-8
// decode, which raises UnicodeDecodeError on it. A str taken as a
// std::string follows the argument rule (arg_str): a str only, surrogates
// kept.
//
// This header is force-included into every binding translation unit (the
// build's quarrin_text_rule, used by quarrin_add_module and the binding kit),
// so the specialization is in place before any pybind11 template is
// instantiated and no binding can reach the default caster; the kit's
// args.h refuses to compile in a unit built without it (kTextRule), and
// tools/text_rule.sh finds the conversions that go around it (a pybind11::str
// made from a std::string, CPython's strict text constructors).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace quarrin::bind {
pybind11::str to_py_str(std::string_view utf8);
std::string arg_str(pybind11::handle value, const char* name);
}  // namespace quarrin::bind

namespace pybind11::detail {

template <>
class type_caster<std::string> {
 public:
  PYBIND11_TYPE_CASTER(std::string, const_name("str"));
  static constexpr bool kTextRule = true;

  bool load(handle src, bool /*convert*/) {
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    value = quarrin::bind::arg_str(src, "argument");
    return true;
  }

  static handle cast(const std::string& text, return_value_policy /*policy*/, handle /*parent*/) {
    return quarrin::bind::to_py_str(text).release();
  }
};

template <>
class type_caster<std::string_view> {
 public:
  PYBIND11_TYPE_CASTER(std::string_view, const_name("str"));
  static constexpr bool kTextRule = true;

  bool load(handle src, bool /*convert*/) {
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    held_ = quarrin::bind::arg_str(src, "argument");
    value = held_;
    return true;
  }

  static handle cast(std::string_view text, return_value_policy /*policy*/, handle /*parent*/) {
    return quarrin::bind::to_py_str(text).release();
  }

 private:
  std::string held_;
};

}  // namespace pybind11::detail
