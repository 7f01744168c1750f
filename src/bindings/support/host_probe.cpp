/*
 * Runs small experiments in the running interpreter and stores the answers in a HostProfile for
 * the core. probe_host() drives it: the helpers each turn one host behaviour into a bool or a
 * string, or refuse the interpreter altogether. The profile is installed last, so an exception
 * from a probe or from the codec setup leaves none installed.
 */
#include "bindings/support/host_probe.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/support/args.h"
#include "bindings/support/fs_probe.h"
#include "common/host_profile.h"
#include "common/unicode.h"

namespace quarrin::bind {
namespace {

namespace py = pybind11;

// Whether builtins.sum(items) == 1.0.
bool sums_to_one(const py::list& items) {
  py::object total = py::module_::import("builtins").attr("sum")(items);
  return py::float_(total).cast<double>() == 1.0;
}

// The message of `expression`'s failure, evaluated by the host.
std::string failure_message(const char* expression, PyObject* expected) {
  try {
    py::eval(to_py_str(expression));
  } catch (py::error_already_set& e) {
    // Only the expected exception type yields a message; any other error goes on to the caller.
    if (e.matches(expected)) return py::str(e.value()).cast<std::string>();
    throw;
  }
  return "";
}

void check_unicode_version(const host::HostProfile& profile) {
  const std::string host_version = py::module_::import("unicodedata").attr("unidata_version").cast<std::string>();
  if (host_version == unicode::unicode_version()) return;
  throw py::import_error(
      "quarrin_mcp was built for Unicode " + std::string(unicode::unicode_version()) +
      ", the character database of the interpreter that built it, but this interpreter (Python " +
      std::to_string(profile.major) + "." + std::to_string(profile.minor) + ") has Unicode " + host_version +
      "; build the package again with this interpreter (pip install . or tools/test.sh)");
}

// Whether the host's re.compile(pattern) succeeds (its warnings silenced).
bool regex_compiles(const char* pattern) {
  py::dict scope;
  scope["pattern"] = pattern;
  // Without the ignore filter, a host that turns warnings into errors would raise a warning here
  // that re.error does not catch.
  py::exec(R"(
import re, warnings
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    try:
        re.compile(pattern)
        ok = True
    except re.error:
        ok = False
)",
           scope);
  return scope["ok"].cast<bool>();
}

}  // namespace

void probe_host() {
  // The GIL serialises module imports, so the core's flag needs no lock.
  if (host::host_profile_installed()) return;
  host::HostProfile profile;
  py::object version = py::module_::import("sys").attr("version_info");
  profile.major = version.attr("major").cast<int>();
  profile.minor = version.attr("minor").cast<int>();
  check_unicode_version(profile);

  // 1e100 + 1.0 rounds to 1e100, so plain left-to-right addition ends at 0.0; only a sum that
  // carries the lost part answers 1.0.
  profile.compensated_float_sum = sums_to_one(py::list(py::make_tuple(1e100, 1.0, -1e100)));
  // Probed apart from the floats, as a host may compensate for those yet add an int plainly.
  profile.compensated_int_in_float_sum = sums_to_one(py::list(py::make_tuple(1e100, 1, -1e100)));
  {
    py::object decode_error = py::module_::import("json").attr("JSONDecodeError");
    try {
      py::module_::import("json").attr("loads")("[1,]");
    } catch (py::error_already_set& e) {
      if (!e.matches(decode_error)) throw;
      // The msg attribute is the bare wording; str() of the exception would add the position.
      profile.json_trailing_comma_message = py::str(e.value().attr("msg")).cast<std::string>().starts_with("Illegal trailing comma");
    }
  }
  profile.float_modulo_by_zero = failure_message("1.0 % 0.0", PyExc_ZeroDivisionError);
  // The doubled backslash leaves \0 for Python to read, so the path holds a real NUL.
  profile.os_nul_message_names_function =
      failure_message("__import__('os').stat('\\0')", PyExc_ValueError) != "embedded null byte";
  // A host that reads the group number with int() accepts the sign in "+1"; a stricter one raises
  // re.error.
  profile.regex_int_group_numbers = regex_compiles("(a)(?(+1)b)");
  profile.regex_template_flag = regex_compiles("(?t)");
  install_fs_codec();
  host::set_host_profile(profile);
}

}  // namespace quarrin::bind
