// HostProfile: the behaviours of the host interpreter that changed between
// the CPython versions the engine runs under (3.11, 3.12, 3.13), so the
// engine mirrors whichever interpreter loaded it rather than one fixed
// version.
//
// The binding kit probes the host once, when the first module of a process
// is imported, and installs the answers here before any other call reaches
// the core (bindings/support/host_probe.*). Each field is what the host was
// seen to do, not a version number, so a patch release that changes one of
// them is followed too. Code without a host (the C++ unit tests) runs with
// the defaults below, which are CPython 3.11's.
//
// What stays decided at build time instead: the Unicode tables, generated
// from the building interpreter's unicodedata (unicode.h). A wheel is built
// for one interpreter; the probe refuses a host whose Unicode database is
// not the tables' (bindings/support/host_probe.h).
//
// Thread safety: set_host_profile() runs once per process under the import
// lock, before the core is used; host_profile() may then be read from any
// thread.
#pragma once

#include <string>

namespace quarrin::host {

struct HostProfile {
  // sys.version_info[:2], for messages and reports only: behaviour follows
  // the fields below.
  int major = 3;
  int minor = 11;
  // sum() of floats is compensated (Neumaier's improved Kahan-Babuska
  // summation, CPython 3.12 on): sum([1e100, 1.0, -1e100]) == 1.0.
  bool compensated_float_sum = false;
  // An int met by that compensated sum is compensated as well (an int that
  // fits in a C long, which the host converts to a double and adds):
  // sum([1e100, 1, -1e100]) == 1.0. False where the host adds such ints
  // without compensation (3.12 and 3.13 as probed).
  bool compensated_int_in_float_sum = false;
  // json.loads("[1,]") fails with "Illegal trailing comma before end of
  // array" at the comma (CPython 3.13 on), rather than "Expecting value"
  // after it.
  bool json_trailing_comma_message = false;
  // The os module's ValueError for a path holding a NUL byte names the
  // function and argument ("stat: embedded null character in path",
  // CPython 3.13 on) rather than saying "embedded null byte" (which open()
  // still says).
  bool os_nul_message_names_function = false;
  // The message of ZeroDivisionError for a float's modulo by zero
  // ("float modulo" up to 3.12, "float modulo by zero" from 3.13).
  std::string float_modulo_by_zero = "float modulo";
  // re reads a numeric group reference (`(?(N)...)`, `\g<N>` in a
  // template) with int(): any decimal digits, a sign, underscores and
  // surrounding whitespace pass, with a DeprecationWarning (CPython 3.11).
  // False where only ASCII digits are a number (3.12 on).
  bool regex_int_group_numbers = true;
  // re knows the inline flag 't' (re.TEMPLATE; up to 3.12). Where it does
  // not (3.13 on), "(?t)" is an unknown extension like any other letter.
  bool regex_template_flag = true;
};

// The profile in force: the probed host's, or the defaults.
const HostProfile& host_profile() noexcept;

// Installs `profile` for the rest of the process. REQUIRES: no other thread
// is using the core (the first import, or a unit test's set-up).
void set_host_profile(const HostProfile& profile);

// Whether set_host_profile() has run in this process: the modules share one
// core, and only the first import probes.
bool host_profile_installed() noexcept;

}  // namespace quarrin::host
