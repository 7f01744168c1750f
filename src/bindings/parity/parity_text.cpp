// _parity: Unicode properties, str methods, number semantics and agent
// folder names of the core, for the tests to hold against the host.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "common/agent_folder.h"
#include "common/host_profile.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/unicode.h"

namespace quarrin::bind {

namespace {

// Makes the core's Unicode data, string functions, number rules and agent folder names callable
// from Python one at a time. Wrappers copy str arguments into std::string, call the core and
// convert the result while those copies are in scope, because many results are views into them.
// Helpers turn None into an empty optional, string containers into lists, and new bytes objects
// into buffers to fill. Inside init_parity_text, the def_ lambdas each register one shape of
// wrapper for several core functions with the same signature.
std::optional<int64_t> arg_opt_int(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return arg_int_strict(value, name);
}

// Works for owned strings and for views alike, so both variants of a function can share it. The
// list is created at full length with empty slots, and each slot must be filled before Python code
// sees it.
template <class Strings>
py::list to_py_list(const Strings& items) {
  py::list out(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = to_py_str(items[i]);
  return out;
}

// A bytes object of `size` bytes that the core fills in place.
py::bytes new_bytes(size_t size, char** data) {
  // A null source leaves the contents uninitialised, so the caller must write all of the bytes
  // before handing the object on.
  PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  // A failed allocation has already set a Python error, and this exception carries it to the
  // caller.
  if (b == nullptr) throw py::error_already_set();
  *data = PyBytes_AS_STRING(b);
  // The call above returned a new reference; stealing it avoids a second count, which would leak
  // the object.
  return py::reinterpret_steal<py::bytes>(b);
}

using StrFn = std::string (*)(std::string_view);
using PredFn = bool (*)(std::string_view) noexcept;

}  // namespace

void init_parity_text(py::module_& m) {
  // ---- unicode ----
  m.def("unicode_version", [] { return std::string(unicode::unicode_version()); });

  // ---- what was probed of the host at the first import ----
  m.def("host_profile", [] {
    // The dict is built anew for each call, so a test that alters it leaves the profile itself
    // alone.
    const host::HostProfile& p = host::host_profile();
    py::dict d;
    // A pair, so it compares directly with sys.version_info[:2].
    d["version"] = py::make_tuple(p.major, p.minor);
    d["compensated_float_sum"] = p.compensated_float_sum;
    d["compensated_int_in_float_sum"] = p.compensated_int_in_float_sum;
    d["json_trailing_comma_message"] = p.json_trailing_comma_message;
    d["float_modulo_by_zero"] = to_py_str(p.float_modulo_by_zero);
    d["os_nul_message_names_function"] = p.os_nul_message_names_function;
    d["regex_int_group_numbers"] = p.regex_int_group_numbers;
    d["regex_template_flag"] = p.regex_template_flag;
    return d;
  });

  m.def("unicode_flag_bits", [] {
    py::dict d;
    // The bit values are exported so that a test can decode the flags from unicode_properties
    // without repeating them. The list is kept by hand: a new flag needs a line here to be
    // visible.
    d["space"] = static_cast<uint32_t>(unicode::Flag::kSpace);
    d["alnum"] = static_cast<uint32_t>(unicode::Flag::kAlnum);
    d["decimal"] = static_cast<uint32_t>(unicode::Flag::kDecimal);
    d["digit"] = static_cast<uint32_t>(unicode::Flag::kDigit);
    d["numeric"] = static_cast<uint32_t>(unicode::Flag::kNumeric);
    d["alpha"] = static_cast<uint32_t>(unicode::Flag::kAlpha);
    d["upper"] = static_cast<uint32_t>(unicode::Flag::kUpper);
    d["lower"] = static_cast<uint32_t>(unicode::Flag::kLower);
    d["title"] = static_cast<uint32_t>(unicode::Flag::kTitle);
    d["cased"] = static_cast<uint32_t>(unicode::Flag::kCased);
    d["case_ignorable"] = static_cast<uint32_t>(unicode::Flag::kCaseIgnorable);
    d["line_break"] = static_cast<uint32_t>(unicode::Flag::kLineBreak);
    d["printable"] = static_cast<uint32_t>(unicode::Flag::kPrintable);
    d["id_start"] = static_cast<uint32_t>(unicode::Flag::kIdStart);
    d["id_continue"] = static_cast<uint32_t>(unicode::Flag::kIdContinue);
    d["word"] = static_cast<uint32_t>(unicode::Flag::kWord);
    return d;
  });

  // Category names in the order of unicode::Category.
  m.def("unicode_category_names", [] {
    py::list names;
    // Relies on the categories running from 0 without gaps and on kCn being the last; one added
    // after it would be left out. The position in this list is the index that unicode_properties
    // reports.
    for (int c = 0; c <= static_cast<int>(unicode::Category::kCn); ++c) {
      names.append(std::string(unicode::category_name(static_cast<unicode::Category>(c))));
    }
    return names;
  });

  // (flags, categories, digits) of code points first .. first+count-1 as
  // bytes: native uint32 flags, uint8 category indices, int8 digit values.
  m.def("unicode_properties", [](py::object first_obj, py::object count_obj) {
    const int64_t first = arg_int_strict(first_obj, "first");
    const int64_t count = arg_int_strict(count_obj, "count");
    // 0x110000 is one past the last code point. First 0x10FFFF with count 1 adds up to exactly
    // that and passes, while count 2 is refused. A count of 0 gives three empty bytes objects.
    if (first < 0 || count < 0 || first + count > 0x110000) {
      throw py::value_error("code point range out of bounds");
    }
    char *flags, *cats, *digits;
    const auto n = static_cast<size_t>(count);
    // The three buffers are allocated while the GIL is held and filled after its release, which
    // works because no other code has seen the objects yet. A count of 3 gives 12 bytes of flags,
    // 3 of categories and 3 of digits.
    py::bytes f = new_bytes(n * sizeof(uint32_t), &flags);
    py::bytes c = new_bytes(n, &cats);
    py::bytes d = new_bytes(n, &digits);
    without_gil([&] {
      unicode::properties_range(static_cast<char32_t>(first), n, reinterpret_cast<uint32_t*>(flags),
                                reinterpret_cast<uint8_t*>(cats), reinterpret_cast<int8_t*>(digits));
    });
    return py::make_tuple(f, c, d);
  }, py::arg("first"), py::arg("count"));

  m.def("decimal_value", [](py::object cp) {
    return unicode::decimal_value(static_cast<char32_t>(arg_int_strict(cp, "cp")));
  }, py::arg("cp"));

  // ---- pystr ----
  auto def_str_fn = [&m](const char* name, StrFn fn) {
    // The wrapper outlives this function and so captures fn by value; m is captured by reference
    // and used only while the module is being set up.
    m.def(name, [fn](py::object s_obj) {
      std::string s = arg_str(s_obj, "s");
      // The text is a C++ copy, so the core function needs no Python object and can run without
      // the GIL.
      std::string out = without_gil([&] { return fn(s); });
      return to_py_str(out);
    }, py::arg("s"));
  };
  def_str_fn("lower", &pystr::lower);
  def_str_fn("upper", &pystr::upper);
  def_str_fn("collapse_whitespace", &pystr::collapse_whitespace);

  m.def("length", [](py::object s) { return pystr::length(arg_str(s, "s")); }, py::arg("s"));

  m.def("byte_offset", [](py::object s, py::object index) {
    return pystr::byte_offset(arg_str(s, "s"), static_cast<size_t>(arg_int_strict(index, "index")));
  }, py::arg("s"), py::arg("index"));

  m.def("index_of_offset", [](py::object s, py::object offset) {
    return pystr::index_of_offset(arg_str(s, "s"), static_cast<size_t>(arg_int_strict(offset, "offset")));
  }, py::arg("s"), py::arg("offset"));

  m.def("prefix", [](py::object s_obj, py::object n) {
    std::string s = arg_str(s_obj, "s");
    return to_py_str(pystr::prefix(s, static_cast<size_t>(arg_int_strict(n, "n"))));
  }, py::arg("s"), py::arg("n"));

  // s[start:stop:step]; step None takes the view path.
  m.def("slice", [](py::object s_obj, py::object start, py::object stop, py::object step) {
    std::string s = arg_str(s_obj, "s");
    // None has to stay apart from 0, because the default start depends on the sign of the step: on
    // "abc" with step -1, None gives "cba" but 0 gives "a".
    auto b = arg_opt_int(start, "start");
    auto e = arg_opt_int(stop, "stop");
    // A step of 1 does not take this path but goes to slice below. Calling once with None and once
    // with 1 therefore compares the two implementations on the same range.
    if (step.is_none()) return to_py_str(pystr::slice_view(s, b, e));
    return to_py_str(pystr::slice(s, b, e, arg_int_strict(step, "step")));
  }, py::arg("s"), py::arg("start") = py::none(), py::arg("stop") = py::none(),
     py::arg("step") = py::none());

  m.def("split", [](py::object s_obj, py::object sep_obj, py::object maxsplit_obj) {
    std::string s = arg_str(s_obj, "s");
    const int64_t maxsplit = arg_int_strict(maxsplit_obj, "maxsplit");
    // Filled by one of two overloads. The parts are pieces of s, so sep may end with its own
    // branch.
    std::vector<std::string_view> parts;
    // None and a given separator are different modes of str.split: " a  b " gives ['a', 'b']
    // without one, but ['', 'a', '', 'b', ''] when split at a single space.
    if (sep_obj.is_none()) {
      without_gil([&] { parts = pystr::split_views(s, maxsplit); });
    } else {
      std::string sep = arg_str(sep_obj, "sep");
      without_gil([&] { parts = pystr::split_views(s, sep, maxsplit); });
    }
    return to_py_list(parts);
  }, py::arg("s"), py::arg("sep") = py::none(), py::arg("maxsplit") = -1);

  // The owning variants, to check they agree with the views.
  m.def("split_strings", [](py::object s_obj, py::object sep_obj, py::object maxsplit_obj) {
    std::string s = arg_str(s_obj, "s");
    const int64_t maxsplit = arg_int_strict(maxsplit_obj, "maxsplit");
    // The temporary result lives until the end of the statement, by which time to_py_list has made
    // strs of it.
    if (sep_obj.is_none()) return to_py_list(pystr::split(s, maxsplit));
    return to_py_list(pystr::split(s, arg_str(sep_obj, "sep"), maxsplit));
  }, py::arg("s"), py::arg("sep") = py::none(), py::arg("maxsplit") = -1);

  m.def("rsplit", [](py::object s_obj, py::object sep_obj, py::object maxsplit_obj) {
    std::string s = arg_str(s_obj, "s");
    const int64_t maxsplit = arg_int_strict(maxsplit_obj, "maxsplit");
    // A limit counts from the right here: "a b c" with maxsplit 1 gives ['a b', 'c'], where split
    // gives ['a', 'b c'].
    if (sep_obj.is_none()) return to_py_list(pystr::rsplit(s, maxsplit));
    return to_py_list(pystr::rsplit(s, arg_str(sep_obj, "sep"), maxsplit));
  }, py::arg("s"), py::arg("sep") = py::none(), py::arg("maxsplit") = -1);

  using PartitionFn = std::array<std::string_view, 3> (*)(std::string_view, std::string_view);
  auto def_partition = [&m](const char* name, PartitionFn fn) {
    // The result has three parts whether or not the separator occurs, hence the fixed array and
    // the plain tuple.
    m.def(name, [fn](py::object s_obj, py::object sep_obj) {
      std::string s = arg_str(s_obj, "s");
      auto parts = fn(s, arg_str(sep_obj, "sep"));
      return py::make_tuple(to_py_str(parts[0]), to_py_str(parts[1]), to_py_str(parts[2]));
    }, py::arg("s"), py::arg("sep"));
  };
  def_partition("partition", &pystr::partition);
  // The two differ when the separator repeats: for "a=b=c" and "=", partition cuts at the first
  // and gives ('a', '=', 'b=c'), rpartition at the last and gives ('a=b', '=', 'c').
  def_partition("rpartition", &pystr::rpartition);

  m.def("removeprefix", [](py::object s_obj, py::object prefix) {
    std::string s = arg_str(s_obj, "s");
    return to_py_str(pystr::removeprefix(s, arg_str(prefix, "prefix")));
  }, py::arg("s"), py::arg("prefix"));
  m.def("removesuffix", [](py::object s_obj, py::object suffix) {
    std::string s = arg_str(s_obj, "s");
    return to_py_str(pystr::removesuffix(s, arg_str(suffix, "suffix")));
  }, py::arg("s"), py::arg("suffix"));

  m.def("splitlines", [](py::object s_obj, py::object keepends) {
    std::string s = arg_str(s_obj, "s");
    // Read as an integer and not as a bool, so a number such as 2 also counts as true.
    const bool keep = arg_int_strict(keepends, "keepends") != 0;
    // The views point into s. With keep set, "a\nb" gives "a\n" and "b"; without it the line end
    // is dropped.
    std::vector<std::string_view> lines = without_gil([&] { return pystr::splitlines_views(s, keep); });
    return to_py_list(lines);
  }, py::arg("s"), py::arg("keepends") = false);

  // The owning counterpart of splitlines, taking the same arguments so that the two results can be
  // compared.
  m.def("splitlines_strings", [](py::object s_obj, py::object keepends) {
    return to_py_list(pystr::splitlines(arg_str(s_obj, "s"), arg_int_strict(keepends, "keepends") != 0));
  }, py::arg("s"), py::arg("keepends") = false);

  using StripWs = std::string_view (*)(std::string_view) noexcept;
  using StripChars = std::string_view (*)(std::string_view, std::string_view) noexcept;
  auto def_strip = [&m](const char* name, StripWs ws, StripChars with_chars) {
    m.def(name, [ws, with_chars](py::object s_obj, py::object chars_obj) {
      std::string s = arg_str(s_obj, "s");
      // None strips whitespace, while an empty chars strips nothing in Python, so the two must not
      // be merged.
      if (chars_obj.is_none()) return to_py_str(ws(s));
      std::string chars = arg_str(chars_obj, "chars");
      // In str.strip the characters form a set, not a prefix or suffix: stripping "xy" from
      // "yxaxy" leaves "a".
      return to_py_str(with_chars(s, chars));
    }, py::arg("s"), py::arg("chars") = py::none());
  };
  // Both arguments name the same overloaded function; the parameter types StripWs and StripChars
  // decide which overload each one means.
  def_strip("strip", &pystr::strip, &pystr::strip);
  def_strip("lstrip", &pystr::lstrip, &pystr::lstrip);
  def_strip("rstrip", &pystr::rstrip, &pystr::rstrip);

  auto def_pred = [&m](const char* name, PredFn fn) {
    // The temporary string lives until fn returns, and a bool refers to nothing, so no named copy
    // is needed.
    m.def(name, [fn](py::object s) { return fn(arg_str(s, "s")); }, py::arg("s"));
  };
  def_pred("isspace", &pystr::isspace);
  def_pred("isalnum", &pystr::isalnum);
  def_pred("isalpha", &pystr::isalpha);
  def_pred("isdecimal", &pystr::isdecimal);
  def_pred("isdigit", &pystr::isdigit);
  def_pred("isnumeric", &pystr::isnumeric);
  def_pred("isidentifier", &pystr::isidentifier);
  def_pred("isprintable", &pystr::isprintable);
  def_pred("isascii", &pystr::isascii);
  def_pred("isupper", &pystr::isupper);
  def_pred("islower", &pystr::islower);
  def_pred("istitle", &pystr::istitle);

  m.def("join", [](py::object sep, py::object parts_obj) {
    py::list parts = arg_list(parts_obj, "parts");
    std::vector<std::string> items;
    items.reserve(parts.size());
    // Items are converted one by one, so a wrong one is reported as an item of parts and not as
    // the list itself.
    for (py::handle p : parts) items.push_back(arg_str(p, "parts item"));
    return to_py_str(pystr::join(arg_str(sep, "sep"), items));
  }, py::arg("sep"), py::arg("parts"));

  // Takes a single str; the tuple of alternatives that str.startswith also accepts has no
  // counterpart here.
  m.def("startswith", [](py::object s, py::object prefix) {
    return pystr::startswith(arg_str(s, "s"), arg_str(prefix, "prefix"));
  }, py::arg("s"), py::arg("prefix"));
  m.def("endswith", [](py::object s, py::object suffix) {
    return pystr::endswith(arg_str(s, "s"), arg_str(suffix, "suffix"));
  }, py::arg("s"), py::arg("suffix"));

  // Byte offset or -1. (The start is not named "from": Python could not
  // pass a keyword argument of that name.)
  m.def("find_bytes", [](py::object s, py::object sub, py::object start) {
    // Unlike str.find, this counts bytes: in "éa" the "a" is at byte 2, where str.find says 1.
    size_t pos = pystr::find_bytes(arg_str(s, "s"), arg_str(sub, "sub"),
                                   static_cast<size_t>(arg_int_strict(start, "start")));
    // A miss is turned into -1 as str.find reports it, and not passed on as the largest size_t.
    return pos == std::string_view::npos ? int64_t{-1} : static_cast<int64_t>(pos);
  }, "Byte offset of `sub` in the UTF-8 of `s` from byte `start`, or -1.",
  py::arg("s"), py::arg("sub"), py::arg("start") = 0);

  using SearchFn = int64_t (*)(std::string_view, std::string_view, std::optional<int64_t>,
                               std::optional<int64_t>) noexcept;
  auto def_search = [&m](const char* name, SearchFn fn) {
    // Bounds reach the core as given, with None as an empty optional and negative numbers
    // unchanged, so it is the core's own handling of them that gets tested.
    m.def(name, [fn](py::object s, py::object sub, py::object start, py::object end) {
      return fn(arg_str(s, "s"), arg_str(sub, "sub"), arg_opt_int(start, "start"),
                arg_opt_int(end, "end"));
    }, py::arg("s"), py::arg("sub"), py::arg("start") = py::none(), py::arg("end") = py::none());
  };
  def_search("find", &pystr::find);
  def_search("rfind", &pystr::rfind);
  // Fits the same shape because str.count also takes a substring and optional bounds; its number
  // is a tally, not a position.
  def_search("count", &pystr::count);

  // The C++ parameter is new_text because new is a keyword there; Python callers still write new.
  // The default of -1 means no limit, as in str.replace.
  m.def("replace", [](py::object s, py::object old, py::object new_text, py::object count) {
    return to_py_str(pystr::replace(arg_str(s, "s"), arg_str(old, "old"),
                                    arg_str(new_text, "new"), arg_int_strict(count, "count")));
  }, py::arg("s"), py::arg("old"), py::arg("new"), py::arg("count") = -1);

  // ---- pynum ----
  // round(x) or round(x, ndigits) for a float.
  m.def("round", [](py::object x, py::object ndigits) -> py::object {
    const double v = arg_float(x, "x");
    // Without ndigits the result is an int, otherwise a float, which is why the lambda returns
    // py::object. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (ndigits.is_none()) return py::int_(pynum::round_to_int(v));
    return py::float_(pynum::round_half_even(v, arg_int_strict(ndigits, "ndigits")));
  }, py::arg("x"), py::arg("ndigits") = py::none());

  // format(x, f".{ndigits}f") for a float.
  m.def("format_fixed", [](py::object x, py::object ndigits) {
    const int64_t digits = arg_int_strict(ndigits, "ndigits");
    // Checked before the cast to int, so the narrowed value is always in range.
    if (digits < 0 || digits > 323) throw py::value_error("ndigits must be in 0..323");
    return pynum::format_fixed(arg_float(x, "x"), static_cast<int>(digits));
  }, py::arg("x"), py::arg("ndigits"));

  // Cuts toward zero as int(x) does: -2.7 gives -2, where rounding down would give -3.
  m.def("trunc_to_int", [](py::object x) { return pynum::trunc_to_int(arg_float(x, "x")); },
        py::arg("x"));

  m.def("slice_indices", [](py::object len, py::object start, py::object stop, py::object step) {
    // A missing step can be filled in here as 1, but start and stop stay optional because their
    // defaults depend on the sign of the step.
    const int64_t st = step.is_none() ? 1 : arg_int_strict(step, "step");
    pynum::SliceIndices r = pynum::slice_indices(arg_int_strict(len, "len"), arg_opt_int(start, "start"),
                                                 arg_opt_int(stop, "stop"), st);
    // Adds the number of items to what slice.indices returns: length 5 with step -2 and no bounds
    // gives (4, -1, -2, 3), for the items 4, 2 and 0.
    return py::make_tuple(r.start, r.stop, r.step, r.length);
  }, py::arg("len"), py::arg("start"), py::arg("stop"), py::arg("step"));

  m.def("slice_list", [](py::object items_obj, py::object start, py::object stop, py::object step) {
    py::list items = arg_list(items_obj, "items");
    std::vector<int64_t> values;
    values.reserve(items.size());
    for (py::handle v : items) values.push_back(arg_int_strict(v, "items item"));
    const int64_t st = step.is_none() ? 1 : arg_int_strict(step, "step");
    // The returned vector becomes a Python list through pybind11/stl.h, which has to stay included
    // for this.
    return pynum::slice_list(values, arg_opt_int(start, "start"), arg_opt_int(stop, "stop"), st);
  }, py::arg("items"), py::arg("start"), py::arg("stop"), py::arg("step"));

  m.def("normalize_index", [](py::object len, py::object index) {
    return pynum::normalize_index(arg_int_strict(len, "len"), arg_int_strict(index, "index"));
  }, py::arg("len"), py::arg("index"));

  // a // b, a % b, divmod(a, b): int semantics if both are int, else float.
  auto both_int = [](py::handle a, py::handle b) {
    // A bool also passes, being a subclass of int in Python. One float among the two is enough to
    // choose the float path.
    return PyLong_Check(a.ptr()) && PyLong_Check(b.ptr());
  };
  m.def("floor_div", [both_int](py::object a, py::object b) -> py::object {
    // Python rounds the quotient down where C++ cuts toward zero: -7 // 2 is -4, not -3.
    if (both_int(a, b)) return py::int_(pynum::floor_div(arg_int_strict(a, "a"), arg_int_strict(b, "b")));
    return py::float_(pynum::floor_div(arg_float(a, "a"), arg_float(b, "b")));
  }, py::arg("a"), py::arg("b"));
  m.def("mod", [both_int](py::object a, py::object b) -> py::object {
    // The result takes the sign of the divisor: -7 % 2 is 1 and 7 % -2 is -1, while C++ would give
    // -1 and 1.
    if (both_int(a, b)) return py::int_(pynum::mod(arg_int_strict(a, "a"), arg_int_strict(b, "b")));
    return py::float_(pynum::mod(arg_float(a, "a"), arg_float(b, "b")));
  }, py::arg("a"), py::arg("b"));
  m.def("divmod", [both_int](py::object a, py::object b) -> py::object {
    if (both_int(a, b)) {
      // Quotient and remainder must fit together as q * b + r == a: for -7 and 2 that is -4 and 1,
      // since -8 + 1 is -7.
      auto [q, r] = pynum::divmod(arg_int_strict(a, "a"), arg_int_strict(b, "b"));
      return py::make_tuple(q, r);
    }
    auto [q, r] = pynum::divmod(arg_float(a, "a"), arg_float(b, "b"));
    return py::make_tuple(q, r);
  }, py::arg("a"), py::arg("b"));

  // sorted(range(len(keys)), key=keys.__getitem__, reverse=reverse).
  m.def("sorted_indices", [](py::object keys_obj, py::object reverse) {
    py::list keys_list = arg_list(keys_obj, "keys");
    std::vector<double> keys;
    keys.reserve(keys_list.size());
    for (py::handle k : keys_list) keys.push_back(arg_float(k, "keys item"));
    std::vector<int64_t> order(keys.size());
    // Starting from ascending order lets a stable sort keep equal keys in their original order.
    // For keys 2, 1, 2 sorted gives 1, 0, 2, and with reverse 0, 2, 1: ties are not turned round.
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
    // The key function refers to the local keys, which is fine as the sort is over before they go
    // out of scope.
    return pynum::sorted_by_key(std::move(order), [&keys](int64_t i) { return keys[i]; },
                                arg_int_strict(reverse, "reverse") != 0);
  }, py::arg("keys"), py::arg("reverse"));

  // ---- agent folders ----
  m.def("agent_folder_name", [](py::object agent_id) {
    return to_py_str(agent_folder_name(arg_str(agent_id, "agent_id")));
  }, py::arg("agent_id"));
}

}  // namespace quarrin::bind
